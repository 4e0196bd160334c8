// The Win32 calls speak UTF-16; the platform layer's narrow texts are UTF-8.
#pragma once

#include <string_view>

#include "qel/memory/containers.h"

namespace qel::Platform::Win32 {

/// `text` in UTF-8; a surrogate without its partner, which a file name may
/// hold, gets the three-byte form that the library's path decoding reads
/// back. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] String ToUtf8(std::wstring_view text);

}  // namespace qel::Platform::Win32
