// The decoder of the shell's output on Linux: bytes in the current
// locale's encoding, as they come through a pipe, piece by piece.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string_view>

#include "qel/memory/containers.h"

namespace qel::Platform::Linux {

/// Decodes a byte stream, piece by piece, in the encoding of the locale that
/// is current when the decoder is made; a character that the end of one
/// piece cuts is handed in again at the start of the next.
class LocaleTextDecoder {
 public:
  enum class Method {
    Fastest,           // a table for single-byte encodings, the library's own UTF-8 decoder
    RuntimeCharacters  // the C runtime's mbrtowc for every character, whatever the encoding
  };

  static constexpr std::size_t kInvalid = static_cast<std::size_t>(-1);

  explicit LocaleTextDecoder(Method method = Method::Fastest);

  /// Appends to `text` the UTF-16 form of the complete characters at the
  /// start of `bytes` and returns how many bytes they took (fewer than
  /// `bytes.size()` only when its end cuts a character). Returns kInvalid at
  /// a sequence invalid in the encoding; `text` then keeps what the earlier
  /// calls appended. A NUL byte is a character like any other.
  [[nodiscard]] std::size_t DecodeCompleteCharacters(std::string_view bytes, WString& text);

 private:
  enum class Kind { Utf8, SingleByte, Multibyte };

  std::size_t DecodeSingleBytes(std::string_view bytes, WString& text) const;
  std::size_t DecodeByRuntime(std::string_view bytes, WString& text);

  static constexpr wchar_t kNoCharacter = static_cast<wchar_t>(-1);

  Kind m_kind;
  std::mbstate_t m_state{};
  wchar_t m_singleBytes[256];  // SingleByte: the unit of each byte, or kNoCharacter
};

}  // namespace qel::Platform::Linux
