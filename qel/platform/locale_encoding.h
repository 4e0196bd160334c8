// The current locale's multibyte encoding, as the C runtime applies it
// (LC_CTYPE of the calling thread's locale).
#pragma once

#include <string_view>

#include "qel/memory/containers.h"

namespace qel::Platform {

/// True when the current locale's narrow encoding is UTF-8. Asked anew at
/// every call: the application may change the locale at any time.
[[nodiscard]] bool LocaleEncodingIsUtf8() noexcept;

/// Replaces `result` with the UTF-16 form of the NUL-terminated `text`
/// decoded in the current locale's encoding. Returns false, leaving `result`
/// untouched, when `text` holds a byte sequence invalid in that encoding or
/// ends inside a character.
[[nodiscard]] bool DecodeLocaleText(const char* text, WString& result);

/// Replaces `result` with the UTF-16 `text` encoded in the current locale's
/// encoding. Returns false, leaving `result` untouched, when some character
/// (or an unpaired surrogate) has no encoding there.
[[nodiscard]] bool EncodeLocaleText(std::wstring_view text, String& result);

}  // namespace qel::Platform
