// The process environment's own UTF-8 to UTF-16 decoding, for the arguments
// and paths the operating system hands over as bytes. (The other way, text
// goes through the library's transcoder, utf_transcoder_internal.h.)
//
// Decoding never fails: a byte that begins no valid UTF-8 sequence (a stray
// continuation byte, a cut-off, overlong or surrogate sequence, anything
// beyond U+10FFFF) becomes one U+FFFF and decoding goes on with the next
// byte; a character beyond U+FFFF becomes its surrogate pair.
#pragma once

#include <string_view>

#include "qel/memory/containers.h"

namespace qel::detail {

/// `bytes` decoded from UTF-8 as UTF-16. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] WString Utf8ToUtf16(std::string_view bytes);

}  // namespace qel::detail
