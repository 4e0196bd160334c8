#include "qel/platform/win32/win32_error_internal.h"

#include <windows.h>

#include <array>
#include <system_error>

#include "qel/platform/win32/text_internal.h"

namespace qel::Platform::Win32 {

namespace {

constexpr DWORD kMessageCapacity = 4096;

}  // namespace

std::string SystemErrorText(unsigned long code, std::wstring_view subject) {
  // Some messages hold inserts ("%1 is not a valid Win32 application." for
  // error 193), and without arguments for them the system refuses to
  // format the message at all: the inserts are kept and filled in here.
  std::array<wchar_t, kMessageCapacity> buffer{};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer.data(), kMessageCapacity, nullptr);
  std::wstring message(buffer.data(), length);
  for (std::size_t insert = message.find(L"%1"); insert != std::wstring::npos;
       insert = message.find(L"%1", insert + subject.size()))
    message.replace(insert, 2, subject);
  return std::string(ToUtf8(message));
}

void ThrowLastError(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace qel::Platform::Win32
