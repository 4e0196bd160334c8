#include "qel/platform/locale_encoding.h"

#include <langinfo.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "qel/io/text/utf16_internal.h"

// The C runtime's wide characters are UTF-32 here; the library's wide text
// is UTF-16. Both functions convert between the two around mbsrtowcs and
// wcsrtombs, and measure first so that each result is allocated once.
static_assert(sizeof(wchar_t) == 4, "the runtime's wide characters are expected to be UTF-32");

namespace qel::Platform {

namespace {

using namespace qel::IO::detail;

constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

}  // namespace

bool LocaleEncodingIsUtf8() noexcept { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

bool AnsiCodePageIsUtf8() noexcept { return LocaleEncodingIsUtf8(); }

bool DecodeLocaleText(const char* text, WString& result) {
  std::mbstate_t state{};
  const char* source = text;
  const std::size_t count = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (count == kFailed) return false;

  // One slot more than the count: mbsrtowcs writes the terminator too, into
  // the slot std::wstring keeps after its last character.
  std::wstring codePoints(count, L'\0');
  state = std::mbstate_t{};
  source = text;
  const std::size_t converted = std::mbsrtowcs(codePoints.data(), &source, count + 1, &state);
  // A pass that decoded the whole text reached its terminator, and then
  // sets `source` to null. glibc counts a character that the end of the
  // text cuts (a GB18030 one after two of its four bytes) as if the text
  // ended before it, with no error: the only sign is `source` left short.
  if (converted == kFailed || source != nullptr) return false;
  codePoints.resize(converted);
  for (wchar_t codePoint : codePoints)
    if (!HasUtf16Form(codePoint)) return false;

  std::size_t units = converted;
  for (wchar_t codePoint : codePoints) units += UnitValue(codePoint) > kMaxSingleUnit;
  WString utf16;
  utf16.reserve(units);
  for (wchar_t codePoint : codePoints) AppendRuntimeCharacter(codePoint, utf16);
  result = std::move(utf16);
  return true;
}

bool EncodeLocaleText(std::wstring_view text, String& result) {
  std::wstring codePoints;
  codePoints.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = UnitValue(text[i]);
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(UnitValue(text[i + 1]))) {
      codePoints.push_back(static_cast<wchar_t>(CombineSurrogates(unit, UnitValue(text[i + 1]))));
      ++i;
    } else if (IsSurrogate(unit) || !HasUtf16Form(text[i])) {
      // Beyond U+10FFFF is no character: the C library would still encode it.
      return false;
    } else {
      codePoints.push_back(text[i]);
    }
  }

  std::mbstate_t state{};
  const wchar_t* source = codePoints.c_str();
  const std::size_t count = std::wcsrtombs(nullptr, &source, 0, &state);
  if (count == kFailed) return false;

  String bytes(count, '\0');
  state = std::mbstate_t{};
  source = codePoints.c_str();
  const std::size_t converted = std::wcsrtombs(bytes.data(), &source, count + 1, &state);
  if (converted == kFailed) return false;
  bytes.resize(converted);
  result = std::move(bytes);
  return true;
}

}  // namespace qel::Platform
