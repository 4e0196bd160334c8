// AES (FIPS-197) in CBC mode (NIST SP 800-38A) with PKCS#7 padding, for
// 16-, 24- and 32-byte keys, and the rule that turns a text into a key.
//
//   const qel::Vector<uint8_t> key = qel::Crypto::GetKeyFromString(keyText);
//   const std::array<uint8_t, 16> iv = ...;  // kept by the caller
//   qel::Vector<uint8_t> secret = qel::Crypto::EncryptCBC(plain, key, iv);
//   qel::Vector<uint8_t> back = qel::Crypto::DecryptCBC(secret, key, iv);
//   if (back.empty() && !secret.empty()) ...  // wrong key, iv or data
//
// The ciphertext does not carry the initialisation vector; whoever decrypts
// needs the same one. Refusals of every kind give an empty vector and cannot
// be told apart. The functions keep no state and may run on any number of
// threads at once. The processor's AES instructions are used where present.
#pragma once

#include <array>
#include <cstdint>

#include "qel/base/export.h"
#include "qel/memory/containers.h"
#include "qel/memory/span.h"

namespace qel::Crypto {

/// Encrypts `data`, padded to a whole number of blocks (one to sixteen bytes
/// of the pad length's value; a whole block for data that needs none), with
/// `key` (16, 24 or 32 bytes) starting from `iv`. Returns the ciphertext,
/// 16 * (size / 16 + 1) bytes, or an empty vector when the key length is not
/// one of those or `data` holds 4 GiB minus 16 bytes or more. Throws
/// Exception::E_NotEnoughMemory on exhaustion.
[[nodiscard]] QEL_API Vector<std::uint8_t> EncryptCBC(const Collection::Span<const std::uint8_t>& data,
                                                      const Vector<std::uint8_t>& key,
                                                      const std::array<std::uint8_t, 16>& iv);

/// Decrypts `data` with `key` starting from `iv` and removes the padding.
/// Returns the plaintext, or an empty vector when the key length is wrong,
/// `data` is empty, not a whole number of 16-byte blocks or longer than
/// 4 GiB minus 16 bytes, or the padding is not valid (last byte above 16,
/// or one of the last p bytes not equal to the last byte p). A last byte of
/// 0 is taken as no padding: the whole plaintext is returned. No part of a
/// refused plaintext is ever returned. Throws Exception::E_NotEnoughMemory
/// on exhaustion.
[[nodiscard]] QEL_API Vector<std::uint8_t> DecryptCBC(const Collection::Span<const std::uint8_t>& data,
                                                      const Vector<std::uint8_t>& key,
                                                      const std::array<std::uint8_t, 16>& iv);

/// The key that `text` stands for: a text of 17, 25 or 33 bytes gives its
/// first 16, 24 or 32 bytes, and its last character, whatever it is (the
/// newline that ends a key file, say), is dropped. Any other length gives an
/// empty vector, which both cipher operations refuse. The bytes are taken
/// as they are: no hashing or stretching.
[[nodiscard]] QEL_API Vector<std::uint8_t> GetKeyFromString(const String& text);

}  // namespace qel::Crypto
