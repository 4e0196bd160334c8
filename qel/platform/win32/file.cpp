/*
 * Writes a block of memory out as the whole content of a file, in as many WriteFile calls as it
 * takes, and reports success only when every byte was accepted and the handle closed without
 * error.
 */
#include "qel/platform/file.h"

#include <windows.h>

#include <string_view>

#include "qel/platform/win32/text_internal.h"

namespace qel::Platform {

bool ReplaceFileContent(const char* path, const void* data, std::size_t size) noexcept {
  WString widePath;
  if (!Win32::ToUtf16(path, widePath)) return false;
  // Shared with no one while it is written.
  const HANDLE file =
      CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    // WriteFile takes at most 4 GiB at a time.
    const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
    DWORD written = 0;
    // A call that succeeds with nothing written also ends the loop, which would otherwise never
    // finish; `left` stays above 0 and makes the result false.
    if (WriteFile(file, next, chunk, &written, nullptr) == FALSE || written == 0) break;
    next += written;
    left -= written;
  }
  const bool closed = CloseHandle(file) != FALSE;
  return left == 0 && closed;
}

}  // namespace qel::Platform
