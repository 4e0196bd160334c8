// A reserved name is asked of the system itself: which names are devices
// (with an extension, in any folder) changed between Windows versions. Only
// names that can be one are opened, so that no pipe or file is touched.
#include "device_name.h"

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

namespace qel::tool {

namespace {

// The part of a file name before its first dot, trailing blanks dropped, in
// upper case: "nul .txt" gives "NUL".
std::wstring Stem(const std::filesystem::path& path) {
  std::wstring stem = path.filename().native();
  stem = stem.substr(0, stem.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& unit : stem)
    if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - L'a' + L'A');
  return stem;
}

bool IsReserved(std::wstring_view stem) {
  constexpr std::array<std::wstring_view, 6> kNames = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const std::wstring_view name : kNames)
    if (stem == name) return true;
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && stem[3] >= L'1' &&
         stem[3] <= L'9';
}

}  // namespace

bool IsDeviceName(const std::filesystem::path& path) {
  if (!IsReserved(Stem(path))) return false;
  // No access asked: opening learns the kind and does nothing to the device.
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(handle) == FILE_TYPE_CHAR;
  CloseHandle(handle);
  return device;
}

}  // namespace qel::tool
