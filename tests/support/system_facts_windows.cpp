#include <windows.h>

#include <cstdlib>

#include "tests/support/system_facts.h"

namespace qel::testing {

std::uint64_t SystemProcessId() { return GetCurrentProcessId(); }

std::uint64_t SystemThreadId() { return GetCurrentThreadId(); }

// The runtime library keeps its own copy of the environment, which getenv
// reads; an empty value removes the variable there.
void SetEnvironmentEntry(const char* name, const char* value) { _putenv_s(name, value); }

void RemoveEnvironmentEntry(const char* name) { _putenv_s(name, ""); }

}  // namespace qel::testing
