// Test support: whether a process the test started (or its child) is
// still alive.
#pragma once

#include <string>

namespace qel::testing {

/// True while the process `id` (decimal) exists and has not ended; a zombie
/// that nobody waits for has ended.
bool IsProcessRunning(const std::string& id);

/// Waits up to a second for the process `id` to end; true when it did.
bool ProcessEndsSoon(const std::string& id);

}  // namespace qel::testing
