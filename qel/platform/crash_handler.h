// The operating system's part of crash reports: catching the fatal faults
// of the process, and writing a report of the crash with the crashing
// thread's stack, symbolized, from a place where nothing may allocate or
// lock (a signal handler on Linux, an unhandled-exception filter on
// Windows). What the reports hold besides the crash is prepared beforehand,
// in a CrashReportSetup, while the process is still well.
#pragma once

#include <string_view>

namespace qel::Platform {

/// The parts of every report of the process that do not depend on the
/// crash, in UTF-8.
struct CrashReportSetup {
  /// Lines written after the crash's own (run id, report id, executable,
  /// command line), each ended by a line feed.
  std::string_view header;
  /// The report file's path up to the process id, and after it: the name
  /// holds the id of the process that crashes, a forked child's own.
  std::string_view fileStart;
  std::string_view fileEnd;
};

/// Makes every fatal fault of the process (on Linux: SIGSEGV, SIGBUS,
/// SIGFPE, SIGILL and SIGABRT) write a report before it takes the course it
/// would have taken without the library, and prepares the calling thread
/// as PrepareThreadForCrashReports does. A
/// fault that fault translation turns into an exception is no crash and
/// writes nothing; a signal whose earlier action ignores it writes nothing.
/// `setup` is copied (texts too long for the handler's buffers are cut).
/// Calling it again replaces the setup. Throws std::system_error when the
/// handlers cannot be installed.
void InstallCrashHandlers(const CrashReportSetup& setup);

/// Lets the calling thread report an overflow of its own stack (on Linux it
/// gets an alternate signal stack). Throws std::system_error when that
/// cannot be set up.
void PrepareThreadForCrashReports();

/// Stops writing reports; the fatal faults take their earlier course.
void RemoveCrashHandlers() noexcept;

/// Writes the report of an exception that reached std::terminate: `type` is
/// its type's name as std::type_info::name gives it (null when there is no
/// exception), `what` its what() (null when it has none). The stack is the
/// calling thread's, from the frame whose return address is `caller` on,
/// so that the terminate handler's own frames are left out. Writes nothing
/// when a report of this process was written already. Async-signal-safe.
void WriteUncaughtExceptionReport(const char* type, const char* what, const void* caller) noexcept;

}  // namespace qel::Platform
