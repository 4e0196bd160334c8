// Test support: runs a program that may crash (child_process.h) and takes
// away the crash report it leaves in its dump folder, for the tests of crash
// reports and of the tool's crash-report command.
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace qel::testing {

struct CrashRun {
  ChildRun run;            // how it ended and what it printed
  bool reported = false;  // whether it left a report file
  std::string report;     // the report file's text
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// Runs `program` with `arguments` and takes away the report file that it,
/// named `reportName` in the file's name, may leave in its dump folder;
/// `reportId` is the report id given on its command line, if any.
inline CrashRun RunAndTakeReport(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 const std::string& reportName, const std::string& reportId = "") {
  CrashRun crash{.run = RunChild(program, arguments)};
  const std::filesystem::path report =
      program.parent_path() / ".." / "OutputTestFiles" /
      (reportName + "_" + (reportId.empty() ? "" : reportId + "_") + std::to_string(crash.run.processId) +
       "_CrashReport.txt");
  crash.reported = std::filesystem::exists(report);
  if (crash.reported) {
    crash.report = ReadWholeFile(report);
    std::filesystem::remove(report);
  }
  return crash;
}

#if defined(QEL_CRASH_TEST_PROGRAM)
/// Runs the crash test program in `mode`, with reports "reports", "plain"
/// or "switched-off".
inline CrashRun RunCrash(const std::string& mode, const std::string& reports, const std::string& reportId = "") {
  std::vector<std::string> arguments{mode, reports, QEL_CRASH_TEST_MODULE};
  if (!reportId.empty()) arguments.push_back("--ReportId=" + reportId);
  return RunAndTakeReport(QEL_CRASH_TEST_PROGRAM, arguments, "crash_test_program", reportId);
}
#endif

/// The line every crash report starts with.
inline constexpr std::string_view kCrashReportStart = "==== QelBase crash report ====\n";

/// How many crash reports `text` holds.
inline std::size_t CountReports(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find(kCrashReportStart); at != std::string_view::npos;
       at = text.find(kCrashReportStart, at + kCrashReportStart.size()))
    ++count;
  return count;
}

/// "exit status N" or "killed by signal N".
inline std::string Ending(const ChildRun& run) {
  std::ostringstream text;
  if (run.endedBySignal)
    text << "killed by signal " << run.status - 128;
  else
    text << "exit status " << run.status;
  return text.str();
}

inline std::string KilledBy(int signal) { return "killed by signal " + std::to_string(signal); }

/// The line of `text` that starts with `start`.
inline std::string LineStartingWith(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(start)) return line;
  return {};
}

}  // namespace qel::testing
