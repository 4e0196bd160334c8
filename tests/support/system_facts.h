// Test support: facts and settings of the test's own process, asked of the
// system directly, so that the library's answers can be checked against
// them.
#pragma once

#include <cstdint>

namespace qel::testing {

/// The system's id of the test process (getpid, GetCurrentProcessId).
[[nodiscard]] std::uint64_t SystemProcessId();

/// The system's id of the calling thread (gettid, GetCurrentThreadId).
[[nodiscard]] std::uint64_t SystemThreadId();

/// Sets the environment variable `name` as the C runtime's getenv reads it.
void SetEnvironmentEntry(const char* name, const char* value);

/// Removes the environment variable `name`.
void RemoveEnvironmentEntry(const char* name);

}  // namespace qel::testing
