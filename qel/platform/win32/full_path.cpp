#include "qel/platform/win32/full_path_internal.h"

#include <windows.h>

#include <cwctype>
#include <string>
#include <string_view>

namespace qel::Platform::Win32 {

namespace {

bool IsSeparator(wchar_t unit) noexcept { return unit == L'\\' || unit == L'/'; }

bool IsDriveLetter(wchar_t unit) noexcept { return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z'); }

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (towupper(text[i]) != towupper(prefix[i])) return false;
  return true;
}

// After "\\?\" or "\\.\": true when the rest names a file on a drive, a
// share or a volume, and not the drive or the volume itself.
bool NamesAFileOfAVolume(std::wstring_view rest) noexcept {
  if (rest.size() > 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && IsSeparator(rest[2])) return true;
  if (StartsWithNoCase(rest, L"UNC\\")) return rest.size() > 4;
  if (StartsWithNoCase(rest, L"Volume{")) {
    const std::size_t close = rest.find(L'}');
    return close != std::wstring_view::npos && close + 2 < rest.size() && IsSeparator(rest[close + 1]);
  }
  return false;
}

}  // namespace

std::filesystem::path FullPath(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.empty()) return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    // The size asked for counts the terminating NUL; the size written does not.
    const DWORD length = GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.assign(length, L'\0');
  }
}

bool IsAbsolutePath(const std::filesystem::path& path) noexcept {
  const std::wstring_view text = path.native();
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) return true;
  return text.size() >= 3 && IsDriveLetter(text[0]) && text[1] == L':' && IsSeparator(text[2]);
}

bool NamesADevice(const std::filesystem::path& path) noexcept {
  try {
    const std::wstring full = FullPath(path).native();
    const std::wstring_view text = full;
    if (text.size() < 4 || !IsSeparator(text[0]) || !IsSeparator(text[1]) || !IsSeparator(text[3])) return false;
    if (text[2] != L'.' && text[2] != L'?') return false;  // a share: "\\server\..."
    return !NamesAFileOfAVolume(text.substr(4));
  } catch (...) {
    return true;  // unread, it is not handed on
  }
}

}  // namespace qel::Platform::Win32
