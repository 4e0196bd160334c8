#include "qel/platform/file_reader.h"

#include <windows.h>

namespace qel::Platform {

namespace {

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileReader::~FileReader() {
  if (m_handle != kClosed) CloseHandle(HandleOf(m_handle));
}

bool FileReader::Open(const std::filesystem::path& path) noexcept {
  if (m_handle != kClosed) return false;
  // Others may go on reading, writing, renaming or removing the file while
  // it is read, as they may on other systems. The whole file is read once,
  // front to back: the cache reads ahead accordingly.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  m_handle = reinterpret_cast<std::intptr_t>(file);
  return true;
}

std::ptrdiff_t FileReader::ReadOnce(void* buffer, std::size_t size) noexcept {
  // ReadFile takes at most 4 GiB at a time.
  const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(HandleOf(m_handle), buffer, chunk, &got, nullptr) != FALSE) return got;
  // The end of a pipe's data is no error.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

}  // namespace qel::Platform
