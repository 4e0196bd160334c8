// A file that is only ever written at its end, as log files are.
//
//   qel::Platform::AppendFile file;
//   if (std::error_code error = file.Open("/var/tmp/app/run.log", /*truncate=*/false)) report(error);
//   std::size_t written = 0;
//   if (std::error_code error = file.Write(text.data(), text.size(), written)) keep(text.substr(written));
//
// Every write goes to the current end of the file, also when another process
// appends to it or shortens it. The file may be renamed or removed while it is
// open (on every platform), which is what rotating a log file needs; IsAt
// tells whether its name still leads to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace qel::Platform {

class AppendFile {
 public:
  AppendFile() noexcept = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { Close(); }

  /// Closes what was open, then opens `path` (NUL-terminated UTF-8) for
  /// writing at its end, creating it if missing and emptying it first when
  /// `truncate`. A pipe without a reader is refused at once (no waiting for
  /// one). Returns the reason when it cannot be opened; closed then.
  [[nodiscard]] std::error_code Open(const char* path, bool truncate) noexcept;

  /// Closes the file; nothing when none is open.
  void Close() noexcept;

  [[nodiscard]] bool IsOpen() const noexcept { return m_descriptor >= 0; }

  /// Writes the `size` bytes at `data`, going on after interrupted and
  /// partial writes. `written` receives how many reached the file; the
  /// result is the reason it stopped short (none when all were written).
  [[nodiscard]] std::error_code Write(const void* data, std::size_t size, std::size_t& written) noexcept;

  /// True for an open regular file; false for a pipe, a device, a socket.
  [[nodiscard]] bool IsRegularFile() const noexcept;

  /// The size of the open file in bytes; 0 when it is not a regular file or
  /// the system does not tell.
  [[nodiscard]] std::uint64_t Size() const noexcept;

  /// True when `path` leads to the open file itself: false when the file
  /// was removed, renamed away or replaced by another under that name.
  [[nodiscard]] bool IsAt(const char* path) const noexcept;

 private:
  int m_descriptor = -1;
};

}  // namespace qel::Platform
