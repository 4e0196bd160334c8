// The process environment's own UTF-8 <-> UTF-16 conversions, for the
// arguments and paths the operating system hands over as bytes.
//
// Decoding never fails: a byte that begins no valid UTF-8 sequence (a stray
// continuation byte, a cut-off, overlong or surrogate sequence, anything
// beyond U+10FFFF) becomes one U+FFFF and decoding goes on with the next
// byte; a character beyond U+FFFF becomes its surrogate pair.
#pragma once

#include <string_view>

#include "qel/memory/containers.h"

namespace qel::detail {

/// Appends `bytes` decoded from UTF-8 to `out` as UTF-16 units. Throws
/// Exception::E_NotEnoughMemory.
void AppendUtf8AsUtf16(std::string_view bytes, WString& out);

/// `bytes` decoded from UTF-8 as UTF-16. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] WString Utf8ToUtf16(std::string_view bytes);

/// Appends the UTF-16 units of `text` encoded as UTF-8 to `out`. Returns
/// false, leaving `out` partly appended, at a unit that is not UTF-16 (an
/// unpaired surrogate or a value above 0xFFFF). Throws
/// Exception::E_NotEnoughMemory.
[[nodiscard]] bool AppendUtf16AsUtf8(std::wstring_view text, String& out);

}  // namespace qel::detail
