#include <unistd.h>

#include <cstdlib>

#include "tests/support/system_facts.h"

namespace qel::testing {

std::uint64_t SystemProcessId() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t SystemThreadId() { return static_cast<std::uint64_t>(::gettid()); }

void SetEnvironmentEntry(const char* name, const char* value) { ::setenv(name, value, 1); }

void RemoveEnvironmentEntry(const char* name) { ::unsetenv(name); }

}  // namespace qel::testing
