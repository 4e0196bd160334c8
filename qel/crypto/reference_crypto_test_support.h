// The reference the crypto tests compare against, what a user of each
// system would pick instead: OpenSSL's libcrypto on Linux, the system's own
// cryptography (CNG, bcrypt.dll) on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qel::test {

/// AES-CBC of `input` with the 16-, 24- or 32-byte `key` and `iv`,
/// encrypting or decrypting, with or without PKCS#7 padding. Fails the
/// test, giving what it has, when the reference refuses.
std::vector<std::uint8_t> ReferenceAesCbc(bool encrypt, std::span<const std::uint8_t> key,
                                          const std::array<std::uint8_t, 16>& iv,
                                          const std::vector<std::uint8_t>& input, bool padding);

/// The MD5 digest of `data`.
std::array<unsigned char, 16> ReferenceMd5(const std::vector<unsigned char>& data);

}  // namespace qel::test
