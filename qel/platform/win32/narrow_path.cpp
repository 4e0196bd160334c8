#include "qel/platform/narrow_path.h"

#include <windows.h>

#include <climits>
#include <string>
#include <system_error>

#include "qel/platform/locale_encoding.h"

// The standard library of MinGW-w64 reads a narrow path in the C runtime's
// locale, which is "C" (each byte the unit of its value) until the program
// changes it: CreateFileA and the other narrow file functions read it in
// their own code page, and that is the file the text names.

namespace qel::Platform {

std::filesystem::path PathFromNarrowText(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    throw std::filesystem::filesystem_error("the text is too long for the file functions",
                                            std::make_error_code(std::errc::filename_too_long));
  const UINT codePage = LocaleEncodingIsUtf8() ? CP_UTF8 : AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = static_cast<int>(text.size());
  const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count <= 0 ||
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), count) != count)
    throw std::filesystem::filesystem_error("the text is not in the code page of the file functions",
                                            std::make_error_code(std::errc::illegal_byte_sequence));
  return std::filesystem::path(std::move(wide));
}

}  // namespace qel::Platform
