// The calling thread's description: the full text the library keeps for the
// thread, and the short name the operating system shows in its tools (ps,
// top, debuggers), which holds at most 15 bytes.
#pragma once

#include <string_view>

#include "qel/memory/containers.h"

namespace qel::Platform {

/// Keeps `description` (UTF-16 units) as the calling thread's description
/// and gives the operating system the longest prefix of `systemName` (UTF-8)
/// that fits its 15 bytes without splitting a character. Reports nothing:
/// once the library is being unloaded only the system name is set. Throws
/// E_NotEnoughMemory or std::bad_alloc when the description cannot be
/// stored.
void SetCurrentThreadDescription(std::wstring_view description, std::string_view systemName);

/// Copies the calling thread's description into `description`; false, and
/// `description` untouched, when the thread has none.
[[nodiscard]] bool GetCurrentThreadDescription(WString& description);

/// The calling thread's description where it is kept, without copying it;
/// empty when the thread has none. Valid until the thread sets another.
/// Async-signal-safe: takes no lock and allocates nothing, for a crash
/// report that names the crashing thread.
[[nodiscard]] std::wstring_view PeekCurrentThreadDescription() noexcept;

}  // namespace qel::Platform
