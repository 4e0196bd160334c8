// An append-only file on Windows: a handle with FILE_APPEND_DATA alone, so
// that the system puts every write at the file's current end, shared for
// reading, writing and deletion, so that another process may append to it
// and a rotation may rename or remove it while it is open. The handle is
// kept in the descriptor's place: Windows handles have 32 significant bits
// (HandleToLong, LongToHandle).
#include "qel/platform/append_file.h"

#include <windows.h>

#include <utility>

#include "qel/platform/win32/text_internal.h"

namespace qel::Platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code LastError() noexcept { return {static_cast<int>(GetLastError()), std::system_category()}; }

HANDLE HandleOf(int descriptor) noexcept { return LongToHandle(descriptor); }

// The volume and file index that identify the file behind `file`.
bool Identity(HANDLE file, BY_HANDLE_FILE_INFORMATION& information) noexcept {
  return GetFileInformationByHandle(file, &information) != FALSE;
}

}  // namespace

std::error_code AppendFile::Open(const char* path, bool truncate) noexcept {
  Close();
  WString wide;
  if (!Win32::ToUtf16(path, wide)) return std::make_error_code(std::errc::invalid_argument);
  // Emptying needs write access, which would no longer append by itself:
  // the file is emptied through a handle of its own first. A named pipe
  // without a server fails to open at once, without waiting.
  if (truncate) {
    const HANDLE emptied = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (emptied == INVALID_HANDLE_VALUE) return LastError();
    CloseHandle(emptied);
  }
  const HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  m_descriptor = HandleToLong(file);
  return {};
}

void AppendFile::Close() noexcept {
  if (m_descriptor >= 0) CloseHandle(HandleOf(std::exchange(m_descriptor, -1)));
}

std::error_code AppendFile::Write(const void* data, std::size_t size, std::size_t& written) noexcept {
  written = 0;
  if (m_descriptor < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  const char* next = static_cast<const char*>(data);
  while (written < size) {
    // WriteFile takes at most 4 GiB at a time.
    const std::size_t left = size - written;
    const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
    DWORD count = 0;
    if (WriteFile(HandleOf(m_descriptor), next + written, chunk, &count, nullptr) == FALSE) return LastError();
    // A write that makes no progress would loop for ever.
    if (count == 0) return std::make_error_code(std::errc::io_error);
    written += count;
  }
  return {};
}

bool AppendFile::IsRegularFile() const noexcept {
  return m_descriptor >= 0 && GetFileType(HandleOf(m_descriptor)) == FILE_TYPE_DISK;
}

std::uint64_t AppendFile::Size() const noexcept {
  LARGE_INTEGER size{};
  if (!IsRegularFile() || GetFileSizeEx(HandleOf(m_descriptor), &size) == FALSE) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool AppendFile::IsAt(const char* path) const noexcept {
  BY_HANDLE_FILE_INFORMATION open{};
  if (m_descriptor < 0 || !Identity(HandleOf(m_descriptor), open)) return false;
  WString wide;
  if (!Win32::ToUtf16(path, wide)) return false;
  // Asks for no access at all: only the file's identity is read.
  const HANDLE named = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION there{};
  const bool known = Identity(named, there);
  CloseHandle(named);
  return known && open.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
         open.nFileIndexHigh == there.nFileIndexHigh && open.nFileIndexLow == there.nFileIndexLow;
}

}  // namespace qel::Platform
