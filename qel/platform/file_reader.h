// Sequential reading of a file's bytes, for code that streams a whole file
// through a computation (digests) without the C library's buffering.
//
//   qel::Platform::FileReader reader;
//   if (!reader.Open(path)) return -1;
//   while (true) {
//     const std::ptrdiff_t got = reader.Read(buffer, sizeof buffer);
//     if (got <= 0) break;   // 0: end of file, -1: read error
//     Consume(buffer, got);
//   }
//
// The file is closed when the reader is destroyed, on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qel::Platform {

class FileReader {
 public:
  FileReader() noexcept = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  /// Opens `path` for reading. Returns false when it cannot be opened
  /// (missing, no access); the reader then stays closed.
  [[nodiscard]] bool Open(const std::filesystem::path& path) noexcept;

  /// Reads up to `size` bytes into `buffer`, filling it unless the file ends
  /// first. Returns the number of bytes read, 0 at the end of the file, or
  /// -1 on a read error (a folder, an I/O fault) or when the reader is closed.
  [[nodiscard]] std::ptrdiff_t Read(void* buffer, std::size_t size) noexcept;

 private:
  // One read of the system's: the bytes it gave (fewer than asked from a
  // pipe, say), 0 at the end of the file, -1 on an error.
  [[nodiscard]] std::ptrdiff_t ReadOnce(void* buffer, std::size_t size) noexcept;

  // The system's handle of the open file: a descriptor on Linux, a HANDLE
  // on Windows, whose invalid value is -1 as well.
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t m_handle = kClosed;
  bool m_failed = false;  // a read failed after bytes were delivered
};

}  // namespace qel::Platform
