#include "qel/platform/locale_encoding.h"

#include <langinfo.h>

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
  if (converted == kFailed) return false;
  codePoints.resize(converted);

  std::size_t units = converted;
  for (wchar_t codePoint : codePoints) units += UnitValue(codePoint) > kMaxSingleUnit;
  WString utf16;
  utf16.reserve(units);
  for (wchar_t codePoint : codePoints) {
    const std::uint32_t value = UnitValue(codePoint);
    if (value > kMaxSingleUnit) {
      utf16.push_back(HighSurrogateOf(value));
      utf16.push_back(LowSurrogateOf(value));
    } else {
      utf16.push_back(codePoint);
    }
  }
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
    } else if (IsSurrogate(unit)) {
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
