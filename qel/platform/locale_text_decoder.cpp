// The decoder of byte streams in the current locale's encoding, built on
// the C runtime's own character functions, the same on every system.
#include "qel/platform/locale_encoding.h"

#include <climits>
#include <cstdlib>
#include <cwchar>

#include "qel/io/text/utf16_internal.h"
#include "qel/io/text/utf_transcoder_internal.h"

namespace qel::Platform {

namespace {

using namespace qel::IO::detail;

// The two error results of mbrtowc: an invalid sequence, and a valid start that the input's end
// cuts.
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
constexpr std::size_t kIncomplete = static_cast<std::size_t>(-2);

}  // namespace

LocaleTextDecoder::LocaleTextDecoder(Method method) {
  if (method == Method::RuntimeCharacters)
    m_kind = Kind::Multibyte;
  else if (LocaleEncodingIsUtf8())
    m_kind = Kind::Utf8;
  else if (MB_CUR_MAX == 1)
    m_kind = Kind::SingleByte;
  else
    m_kind = Kind::Multibyte;
  // The table is filled for single-byte encodings only; for the other kinds it stays uninitialised
  // and must not be read.
  if (m_kind != Kind::SingleByte) return;
  for (int byte = 0; byte < 256; ++byte) {
    const char single = static_cast<char>(byte);
    wchar_t codePoint = 0;
    std::mbstate_t state{};
    // The result is 0 for the NUL byte and 1 for other characters. Both error values are huge as
    // std::size_t, so `length <= 1` rejects them too. A fresh state per byte keeps one failure
    // from affecting the next byte.
    const std::size_t length = std::mbrtowc(&codePoint, &single, 1, &state);
    // Single-byte encodings stay within the Basic Multilingual Plane.
    const bool valid = length <= 1 && UnitValue(codePoint) <= kMaxSingleUnit;
    m_singleBytes[byte] = valid ? codePoint : kNoCharacter;
  }
}

std::size_t LocaleTextDecoder::DecodeCompleteCharacters(std::string_view bytes, WString& text) {
  switch (m_kind) {
    case Kind::Utf8: {
      const std::size_t consumed = IO::detail::AppendStrictUtf8(bytes, text);
      return consumed == IO::detail::kInvalidUtf8 ? kInvalid : consumed;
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
  // The lambda's result becomes the string's length: returning `start` drops all that this call
  // wrote, so the loop can run on past an invalid byte.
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
    // On a cut character mbrtowc absorbs its bytes into the state. Given "a\xE2\x82" in UTF-8,
    // this returns 1 and the caller hands in the last two bytes again; without the saved state
    // they would count twice.
    const std::mbstate_t before = m_state;
    const std::size_t length = std::mbrtowc(&codePoint, bytes.data() + offset, bytes.size() - offset, &m_state);
    if (length == kIncomplete) {
      // The bytes of the cut character come back with the next piece.
      m_state = before;
      break;
    }
    // After an error the conversion state is unspecified, so it is reset before the decoder is
    // used again.
    if (length == kFailed || !HasUtf16Form(codePoint)) {
      m_state = std::mbstate_t{};
      text.resize(start);
      return kInvalid;
    }
    AppendRuntimeCharacter(codePoint, text);
    offset += length == 0 ? 1 : length;  // 0: the NUL character, one byte
  }
  return offset;
}

}  // namespace qel::Platform
