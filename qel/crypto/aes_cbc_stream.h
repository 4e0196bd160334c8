// AES-CBC with PKCS#7 padding for data that comes in pieces: a file of any
// size in constant memory, a network stream. The bytes are exactly those of
// EncryptCBC and DecryptCBC (aes_cbc.h) on the whole data, however it is cut.
//
//   qel::Crypto::CBCEncryptor encryptor(key, iv);
//   if (!encryptor.IsValid()) ...             // the key is not 16, 24 or 32 bytes
//   qel::Vector<std::uint8_t> cipher;
//   while (ReadPiece(piece)) {
//     cipher.clear();                         // keeps its capacity: constant memory
//     (void)encryptor.Update(piece, cipher);  // whole blocks so far
//     Write(cipher);
//   }
//   cipher.clear();
//   (void)encryptor.Finish(cipher);           // the last block, with the padding
//   Write(cipher);
//
//   qel::Crypto::CBCDecryptor decryptor(key, iv);
//   ... (void)decryptor.Update(piece, plain); Write(plain); ...
//   if (!decryptor.Finish(plain)) DiscardEverythingWritten();
//   else Write(plain);
//
// A decryptor gives the plaintext of every block but the last one as it
// goes, and holds the last block back until Finish, which removes the
// padding. Finish refuses when the whole ciphertext was empty, was not a
// whole number of blocks (cut short, say) or ends in padding that is not
// valid, which is how a wrong key or initialisation vector shows. Such a
// refusal comes after the plaintext of the earlier blocks was given: that
// plaintext is then of no use and must be discarded, because it is what
// the wrong key made of the data, or the start of data that did not end
// well. The one-shot DecryptCBC returns no part of a refused plaintext; a
// caller of the decryptor keeps that promise by writing to a place it can
// throw away (a temporary file, renamed over the target only on success).
//
// CBC carries no integrity check: a damaged or altered ciphertext whose
// last block still ends in valid padding decrypts without any refusal.
//
// Unlike the one-shot functions, the stream classes have no length limit.
// A call that throws Exception::E_NotEnoughMemory has changed nothing, in
// the object or in `output`.
// The key schedule and any plaintext held between calls are wiped when the
// object finishes or is destroyed. An object belongs to one thread at a
// time; separate objects may run on any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "qel/export.h"
#include "qel/memory/containers.h"
#include "qel/memory/span.h"

namespace qel::Crypto {

namespace Detail {
struct CBCStreamState;
struct CBCStreamStateDeleter {
  QEL_API void operator()(CBCStreamState* state) const noexcept;
};
}  // namespace Detail

/// Encrypts data given in pieces.
class QEL_API CBCEncryptor {
 public:
  /// Starts encrypting with `key` (16, 24 or 32 bytes) from `iv`. With a key
  /// of any other length the encryptor is not valid and every call refuses.
  /// Throws Exception::E_NotEnoughMemory on exhaustion.
  CBCEncryptor(const Vector<std::uint8_t>& key, const std::array<std::uint8_t, 16>& iv);
  CBCEncryptor(CBCEncryptor&&) noexcept = default;
  CBCEncryptor& operator=(CBCEncryptor&&) noexcept = default;

  /// Whether the key was accepted and Finish has not run yet.
  [[nodiscard]] bool IsValid() const noexcept;

  /// Encrypts the next piece of the data and appends to `output` the
  /// ciphertext of every block completed so far: the bytes of a block not
  /// yet complete (at most 15) wait for the next piece or for Finish.
  /// Returns false, appending nothing, when the encryptor is not valid.
  /// Throws Exception::E_NotEnoughMemory on exhaustion.
  [[nodiscard]] bool Update(Collection::Span<const std::uint8_t> data, Vector<std::uint8_t>& output);

  /// Pads the waiting bytes (one to sixteen bytes of the pad length's value)
  /// and appends the last block, 16 bytes, to `output`. The encryptor is
  /// finished afterwards. Returns false, appending nothing, when the
  /// encryptor is not valid.
  [[nodiscard]] bool Finish(Vector<std::uint8_t>& output);

 private:
  std::unique_ptr<Detail::CBCStreamState, Detail::CBCStreamStateDeleter> m_state;
};

/// Decrypts a ciphertext given in pieces, holding its last block back.
class QEL_API CBCDecryptor {
 public:
  /// Starts decrypting with `key` (16, 24 or 32 bytes) from `iv`. With a key
  /// of any other length the decryptor is not valid and every call refuses.
  /// Throws Exception::E_NotEnoughMemory on exhaustion.
  CBCDecryptor(const Vector<std::uint8_t>& key, const std::array<std::uint8_t, 16>& iv);
  CBCDecryptor(CBCDecryptor&&) noexcept = default;
  CBCDecryptor& operator=(CBCDecryptor&&) noexcept = default;

  /// Whether the key was accepted and Finish has not run yet.
  [[nodiscard]] bool IsValid() const noexcept;

  /// Decrypts the next piece of the ciphertext and appends to `output` the
  /// plaintext of every block known not to be the last: the last 1 to 16
  /// bytes seen so far wait for the next piece or for Finish. Returns false,
  /// appending nothing, when the decryptor is not valid. Throws
  /// Exception::E_NotEnoughMemory on exhaustion.
  [[nodiscard]] bool Update(Collection::Span<const std::uint8_t> data, Vector<std::uint8_t>& output);

  /// Decrypts the last block, checks and removes its padding and appends
  /// the rest of it to `output` (0 to 16 bytes; a last byte of 0 counts as no
  /// padding, as in DecryptCBC). The decryptor is finished afterwards.
  /// Returns false, appending nothing, when the decryptor is not valid, when
  /// the ciphertext was empty or not a whole number of 16-byte blocks, or
  /// when the padding is not valid: everything Update gave is then to be
  /// discarded (see the top of this file).
  [[nodiscard]] bool Finish(Vector<std::uint8_t>& output);

 private:
  std::unique_ptr<Detail::CBCStreamState, Detail::CBCStreamStateDeleter> m_state;
};

}  // namespace qel::Crypto
