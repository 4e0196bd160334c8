// Test support: how many files, pipes and other kernel objects the process
// holds open, to show that an operation closes what it opened.
#pragma once

#include <cstddef>

namespace qel::testing {

/// The number of the process's open descriptors (Linux, /proc/self/fd) or
/// handles (Windows, GetProcessHandleCount).
[[nodiscard]] std::size_t OpenHandleCount();

}  // namespace qel::testing
