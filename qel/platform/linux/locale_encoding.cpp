#include "qel/platform/locale_encoding.h"

#include <langinfo.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "qel/base/utf16_internal.h"
#include "qel/base/utf_transcoder_internal.h"

// The C runtime's wide characters are UTF-32 here; the library's wide text
// is UTF-16. Both functions convert between the two around mbsrtowcs and
// wcsrtombs, and measure first so that each result is allocated once.
static_assert(sizeof(wchar_t) == 4, "the runtime's wide characters are expected to be UTF-32");

namespace qel::Platform {

namespace {

using namespace qel::detail;

constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
constexpr std::size_t kIncomplete = static_cast<std::size_t>(-2);

// glibc's multibyte functions read UTF-8 forms up to 0x7FFFFFFF; UTF-16
// ends at U+10FFFF, and so does what counts as decodable here.
bool HasUtf16Form(wchar_t codePoint) noexcept { return UnitValue(codePoint) <= kMaxCodePoint; }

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
  for (wchar_t codePoint : codePoints) AppendUtf16(UnitValue(codePoint), utf16);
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

LocaleTextDecoder::LocaleTextDecoder(Method method) {
  if (method == Method::RuntimeCharacters)
    m_kind = Kind::Multibyte;
  else if (LocaleEncodingIsUtf8())
    m_kind = Kind::Utf8;
  else if (MB_CUR_MAX == 1)
    m_kind = Kind::SingleByte;
  else
    m_kind = Kind::Multibyte;
  if (m_kind != Kind::SingleByte) return;
  for (int byte = 0; byte < 256; ++byte) {
    const char single = static_cast<char>(byte);
    wchar_t codePoint = 0;
    std::mbstate_t state{};
    const std::size_t length = std::mbrtowc(&codePoint, &single, 1, &state);
    // Single-byte encodings stay within the Basic Multilingual Plane.
    const bool valid = length <= 1 && UnitValue(codePoint) <= kMaxSingleUnit;
    m_singleBytes[byte] = valid ? codePoint : kNoCharacter;
  }
}

std::size_t LocaleTextDecoder::DecodeCompleteCharacters(std::string_view bytes, WString& text) {
  switch (m_kind) {
    case Kind::Utf8: {
      const std::size_t consumed = AppendStrictUtf8(bytes, text);
      return consumed == kInvalidUtf8 ? kInvalid : consumed;
    }
    case Kind::SingleByte:
      return DecodeSingleBytes(bytes, text);
    case Kind::Multibyte:
      break;
  }
  return DecodeByRuntime(bytes, text);
}

std::size_t LocaleTextDecoder::DecodeSingleBytes(std::string_view bytes, WString& text) const {
  const std::size_t start = text.size();
  bool valid = true;
  text.resize_and_overwrite(start + bytes.size(), [&](wchar_t* buffer, std::size_t) {
    wchar_t* out = buffer + start;
    for (char byte : bytes) {
      const wchar_t unit = m_singleBytes[static_cast<unsigned char>(byte)];
      valid &= unit != kNoCharacter;
      *out++ = unit;
    }
    return valid ? start + bytes.size() : start;
  });
  return valid ? bytes.size() : kInvalid;
}

std::size_t LocaleTextDecoder::DecodeByRuntime(std::string_view bytes, WString& text) {
  const std::size_t start = text.size();
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    wchar_t codePoint = 0;
    const std::mbstate_t before = m_state;
    const std::size_t length = std::mbrtowc(&codePoint, bytes.data() + offset, bytes.size() - offset, &m_state);
    if (length == kIncomplete) {
      // The bytes of the cut character come back with the next piece.
      m_state = before;
      break;
    }
    if (length == kFailed || !HasUtf16Form(codePoint)) {
      m_state = std::mbstate_t{};
      text.resize(start);
      return kInvalid;
    }
    AppendUtf16(UnitValue(codePoint), text);
    offset += length == 0 ? 1 : length;  // 0: the NUL character, one byte
  }
  return offset;
}

}  // namespace qel::Platform
