// Crash reports: when the process dies of a fault that nobody translated
// into an exception, or of an exception that nobody caught, a report says
// where and why, in the dump folder and on standard error.
//
//   int main() {
//     qel::Crt::EnableCrashReports();
//     ...
//   }
//   // A crash leaves, for /opt/viewer/bin/Viewer started with --ReportId=17:
//   //   /opt/viewer/OutputTestFiles/Viewer_17_4711_CrashReport.txt
//   // and `qel crash-report FILE` adds file and line to each frame.
//
// A report holds the cause (the signal and its code, with the faulting
// address, or the uncaught exception's type and what()), the time, the
// process, the thread's id and description, the run id, the report id, the
// executable, the command line, and the crashing thread's stack: for each
// frame the module, the offset in it and the function. Afterwards the
// process ends exactly as it would have without reports: the earlier signal
// action (a program's own handler, or the default with its exit status and
// core) and the earlier terminate handler run as before.
//
// Nothing is allocated and no lock is taken on the way from the crash to
// the report, so a broken heap does not stop it. The threads that called
// EnableCrashReports, and those that turned fault translation on, report an
// overflow of their own stack too (they run the report on an alternate
// stack); on other threads an overflow ends the process unreported.
// Faults translated into E_SEHException are no crashes and write nothing.
#pragma once

#include <filesystem>

#include "qel/export.h"

namespace qel::Crt {

/// Turns crash reports on for the whole process, and lets the calling
/// thread report an overflow of its own stack; once they are on, a call
/// only does the latter (call it on each thread whose overflow matters).
/// Reads the process's facts for the reports (run id, report id,
/// executable, command line) when it turns them on; a report makes the dump
/// folder when it is missing (not its parent). Thread-safe. Throws std::system_error when the
/// handlers or the thread's stack cannot be set up,
/// Exception::E_NotEnoughMemory or std::bad_alloc.
QEL_API void EnableCrashReports();

/// Turns crash reports off: fatal faults and uncaught exceptions take their
/// earlier course again, without a report. Does nothing when they are off.
/// Thread-safe.
QEL_API void DisableCrashReports() noexcept;

/// Whether crash reports are on.
[[nodiscard]] QEL_API bool AreCrashReportsEnabled() noexcept;

/// The file a crash of this process would be reported in: in the dump folder
/// (GetDumpFilePath), the executable's base name, "_" and the value of
/// "--ReportId" when the process has one, "_", the process id and
/// "_CrashReport.txt". Throws Exception::E_NotEnoughMemory or
/// std::bad_alloc.
[[nodiscard]] QEL_API std::filesystem::path GetCrashReportFilePath();

}  // namespace qel::Crt
