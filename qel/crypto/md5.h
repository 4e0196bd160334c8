// MD5 digests (RFC 1321) of memory buffers and of files' content, as the 16
// digest bytes or as 32 upper-case hexadecimal characters. Meant for checking
// and identifying files; MD5 is no defence against a deliberate forgery.
//
//   unsigned char digest[16];
//   qel::Crypto::MD5(bytes, count, digest);
//
//   char hex[33];
//   if (qel::Crypto::MD5FromFile(L"scan.e57", hex) == 0) Show(hex);
//
//   qel::Crypto::MD5Digest md5;          // data that comes in pieces
//   while (ReadPiece(piece)) md5.Update(piece.data(), piece.size());
//   md5.Finish(digest);
//
// Input of any length is hashed, files beyond 4 GiB included. The functions
// keep no state and may run on any number of threads at once; the working
// state of a digest is wiped when it is finished.
#pragma once

#include <cstdint>
#include <filesystem>

#include "qel/export.h"

namespace qel::Crypto {

/// A digest computed over data given in pieces: the same digest as MD5 of
/// all the pieces one after the other, however they are cut. Finish wipes
/// the working state, and so does destruction, for a digest abandoned
/// halfway; after Finish the object starts a new digest. Belongs to one
/// thread at a time.
class QEL_API MD5Digest {
 public:
  MD5Digest() noexcept = default;
  MD5Digest(const MD5Digest&) = delete;
  MD5Digest& operator=(const MD5Digest&) = delete;
  ~MD5Digest();

  /// Adds the `size` bytes at `data` (which may be null when `size` is 0).
  void Update(const unsigned char* data, std::uint64_t size) noexcept;

  /// Writes the 16 digest bytes of everything added to `digest`.
  void Finish(unsigned char* digest) noexcept;
  /// Writes the digest to `hex` as MD5 does: 32 upper-case hexadecimal
  /// characters and a terminating zero byte.
  void Finish(char* hex) noexcept;

 private:
  std::uint64_t m_count = 0;
  std::uint32_t m_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  unsigned char m_block[64] = {};
};

/// Writes the 16 digest bytes of the `size` bytes at `data` to `digest`.
QEL_API void MD5(const unsigned char* data, unsigned long long size, unsigned char* const digest) noexcept;

/// Writes the digest of the `size` bytes at `data` to `hex` as 32 upper-case
/// hexadecimal characters and a terminating zero byte (33 bytes in all).
QEL_API void MD5(const unsigned char* data, unsigned long long size, char* const hex) noexcept;

/// Digest of the content of the file at `path`, a zero-terminated UTF-16
/// path (UTF-16 units in wchar_t). Returns 0, or -1 when the file cannot be
/// opened (missing, no access, a null path or a unit no path can hold) and
/// `digest` is left untouched, or -1 after a read error (a folder, an I/O
/// fault), when `digest` holds the digest of the bytes that were read.
[[nodiscard]] QEL_API int MD5FromFile(const wchar_t* path, unsigned char* const digest);

/// As the byte form, then writes the digest as text to `hex` (33 bytes, as
/// MD5 above). Returns 0, or -1 on failure, and `hex` is then left untouched.
[[nodiscard]] QEL_API int MD5FromFile(const wchar_t* path, char* const hex);

/// The same two operations for a path the caller already holds as a
/// filesystem path (UTF-8 on Linux).
[[nodiscard]] QEL_API int MD5FromFile(const std::filesystem::path& path, unsigned char* const digest);
[[nodiscard]] QEL_API int MD5FromFile(const std::filesystem::path& path, char* const hex);

}  // namespace qel::Crypto
