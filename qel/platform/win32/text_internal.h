// The Win32 calls speak UTF-16; the platform layer's narrow texts are UTF-8.
#pragma once

#include <string_view>

#include "qel/memory/containers.h"

namespace qel::Platform::Win32 {

/// `text` in UTF-8; a surrogate without its partner, which a file name may
/// hold, gets the three-byte form that the library's path decoding reads
/// back. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] String ToUtf8(std::wstring_view text);

/// Replaces `wide` with the UTF-16 form of the UTF-8 `text`, as the
/// platform layer's UTF-8 paths are read (a surrogate's own three-byte form
/// gives that unit). False, leaving `wide` untouched, for text that is no
/// UTF-8 or when memory runs out.
[[nodiscard]] bool ToUtf16(std::string_view text, WString& wide) noexcept;

}  // namespace qel::Platform::Win32
