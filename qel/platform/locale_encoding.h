// The current locale's multibyte encoding, as the C runtime applies it
// (LC_CTYPE of the calling thread's locale; on Windows the code page of the
// runtime library's locale).
#pragma once

#include <cstddef>
#include <cwchar>
#include <string_view>

#include "qel/memory/containers.h"

namespace qel::Platform {

/// True when the current locale's narrow encoding is UTF-8. Asked anew at
/// every call: the application may change the locale at any time.
[[nodiscard]] bool LocaleEncodingIsUtf8() noexcept;

/// True when the process's ANSI code page is UTF-8 (65001, GetACP) on
/// Windows, where it may differ from the runtime library's locale; the same
/// as LocaleEncodingIsUtf8 elsewhere.
[[nodiscard]] bool AnsiCodePageIsUtf8() noexcept;

/// Replaces `result` with the UTF-16 form of the NUL-terminated `text`
/// decoded in the current locale's encoding. Returns false, leaving `result`
/// untouched, when `text` holds a byte sequence invalid in that encoding or
/// ends inside a character.
[[nodiscard]] bool DecodeLocaleText(const char* text, WString& result);

/// Replaces `result` with the UTF-16 `text` encoded in the current locale's
/// encoding. Returns false, leaving `result` untouched, when some character
/// (or an unpaired surrogate) has no encoding there.
[[nodiscard]] bool EncodeLocaleText(std::wstring_view text, String& result);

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

}  // namespace qel::Platform
