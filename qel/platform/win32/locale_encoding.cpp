#include "qel/platform/locale_encoding.h"

#include <windows.h>

#include <cstring>
#include <string_view>

// The current locale's encoding is the code page of the C runtime's LC_CTYPE
// (setlocale), which the runtime's own mbsrtowcs and wcsrtombs apply. Those
// two, as MinGW-w64 provides them for the system's runtime, count and
// convert differently for double-byte code pages and let a character cut
// at the end through, so the code page's own conversion is called here
// instead, with the runtime's rules: in the "C" locale (code page 0) every
// byte is the unit of the same value and only those units encode; in any
// other an invalid sequence or a character without a form fails the whole
// text, a cut character included.

extern "C" __declspec(dllimport) unsigned int __cdecl ___lc_codepage_func(void);

namespace qel::Platform {

namespace {

constexpr UINT kCLocale = 0;

bool IsUnpairedSurrogateIn(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint16_t>(text[i]);
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (i + 1 == text.size()) return true;
      const auto next = static_cast<std::uint16_t>(text[i + 1]);
      if (next < 0xDC00 || next >= 0xE000) return true;
      ++i;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool LocaleEncodingIsUtf8() noexcept { return ___lc_codepage_func() == CP_UTF8; }

bool AnsiCodePageIsUtf8() noexcept { return GetACP() == CP_UTF8; }

bool DecodeLocaleText(const char* text, WString& result) {
  const std::string_view bytes(text);
  const UINT codePage = ___lc_codepage_func();
  if (codePage == kCLocale) {
    WString decoded(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) decoded[i] = static_cast<unsigned char>(bytes[i]);
    result = std::move(decoded);
    return true;
  }
  if (bytes.empty()) {
    result.clear();
    return true;
  }
  const int length = static_cast<int>(bytes.size());
  const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (count <= 0) return false;
  WString decoded(static_cast<std::size_t>(count), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, decoded.data(), count) != count)
    return false;
  result = std::move(decoded);
  return true;
}

bool EncodeLocaleText(std::wstring_view text, String& result) {
  if (IsUnpairedSurrogateIn(text)) return false;
  const UINT codePage = ___lc_codepage_func();
  if (codePage == kCLocale) {
    String encoded(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (static_cast<std::uint16_t>(text[i]) > 0xFF) return false;
      encoded[i] = static_cast<char>(text[i]);
    }
    result = std::move(encoded);
    return true;
  }
  if (text.empty()) {
    result.clear();
    return true;
  }
  // A character without a form would become the code page's default
  // character, or a look-alike: both are refused.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* defaultUsed = utf8 ? nullptr : &usedDefault;
  const int length = static_cast<int>(text.size());
  const int count = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, defaultUsed);
  if (count <= 0 || usedDefault) return false;
  String encoded(static_cast<std::size_t>(count), '\0');
  if (WideCharToMultiByte(codePage, flags, text.data(), length, encoded.data(), count, nullptr, defaultUsed) != count ||
      usedDefault)
    return false;
  result = std::move(encoded);
  return true;
}

}  // namespace qel::Platform
