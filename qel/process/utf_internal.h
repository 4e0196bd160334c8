// The process environment's own UTF-8 to UTF-16 decoding, for the arguments
// and paths the operating system hands over as bytes, and for paths of
// either form. (The other way, text
// goes through the library's transcoder, utf_transcoder_internal.h.)
//
// Decoding never fails: a byte that begins no valid UTF-8 sequence (a stray
// continuation byte, a cut-off, overlong or surrogate sequence, anything
// beyond U+10FFFF) becomes one U+FFFF and decoding goes on with the next
// byte; a character beyond U+FFFF becomes its surrogate pair.
#pragma once

#include <filesystem>
#include <string_view>

#include "qel/memory/containers.h"

namespace qel::detail {

/// `bytes` decoded from UTF-8 as UTF-16. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] WString Utf8ToUtf16(std::string_view bytes);

/// The text of `path` as UTF-16, never failing: where paths are bytes
/// (Linux) they are decoded as Utf8ToUtf16 decodes, where they are UTF-16
/// (Windows) their units are copied. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] WString PathToUtf16(const std::filesystem::path& path);

}  // namespace qel::detail
