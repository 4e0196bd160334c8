// Test support: facts and settings of the test's own process, asked of the
// system directly, so that the library's answers can be checked against
// them.
#pragma once

#include <cstdint>
#include <string>

namespace qel::testing {

/// The system's id of the test process (getpid, GetCurrentProcessId).
[[nodiscard]] std::uint64_t SystemProcessId();

/// The system's id of the calling thread (gettid, GetCurrentThreadId).
[[nodiscard]] std::uint64_t SystemThreadId();

/// The first argument of the test process's own command line, its program,
/// in UTF-8, as the system keeps it (/proc/self/cmdline, CommandLineToArgvW).
[[nodiscard]] std::string SystemProgramArgument();

#if defined(_WIN32)
/// The test process's command line as the system keeps it (GetCommandLineW).
[[nodiscard]] std::wstring SystemCommandLine();
#endif

/// The processors the test process may run on.
[[nodiscard]] unsigned SystemProcessorCount();

/// The calling thread's name as the system keeps it for its tools, in
/// UTF-8: on Linux at most 15 bytes (pthread_getname_np), on Windows the
/// whole thread description (GetThreadDescription).
[[nodiscard]] std::string SystemThreadName();

/// Renames the calling thread behind the library's back.
void SetSystemThreadName(const char* name);

/// Sets the environment variable `name` as the C runtime's getenv reads it.
void SetEnvironmentEntry(const char* name, const char* value);

/// Removes the environment variable `name`.
void RemoveEnvironmentEntry(const char* name);

}  // namespace qel::testing
