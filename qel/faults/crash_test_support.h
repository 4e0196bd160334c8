// Test support: runs a program that may crash (child_process.h) and takes
// away the crash report it leaves in its dump folder (on Windows with the
// minidump beside it), for the tests of crash reports and of the tool's
// crash-report command.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>
#endif

#include <cstring>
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
  std::string dump;       // the minidump's bytes (Windows); empty when there is none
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
  const std::string name = reportName + "_" + (reportId.empty() ? "" : reportId + "_") +
                           std::to_string(crash.run.processId) + "_CrashReport";
  const std::filesystem::path start = program.parent_path() / ".." / "OutputTestFiles" /
                                      std::u8string(name.begin(), name.end());
  const std::filesystem::path report = std::filesystem::path(start).concat(".txt");
  const std::filesystem::path dump = std::filesystem::path(start).concat(".dmp");
  crash.reported = std::filesystem::exists(report);
  if (crash.reported) crash.report = ReadWholeFile(report);
  crash.dump = ReadWholeFile(dump);
  std::error_code ignored;
  std::filesystem::remove(report, ignored);
  std::filesystem::remove(dump, ignored);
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

/// "exit status N", or "killed by signal N"; on Windows an exit code beyond
/// 16 bits (an exception's) in hexadecimal: "exit status 0xc0000005".
inline std::string Ending(const ChildRun& run) {
  std::ostringstream text;
  const auto code = static_cast<unsigned int>(run.status);
  if (run.endedBySignal)
    text << "killed by signal " << run.status - 128;
  else if (code > 0xFFFFu)
    text << "exit status 0x" << std::hex << code;
  else
    text << "exit status " << run.status;
  return text.str();
}

inline std::string KilledBy(int signal) { return "killed by signal " + std::to_string(signal); }

/// The Ending of a process that exited with `code`.
inline std::string ExitedWith(unsigned int code) { return Ending({.status = static_cast<int>(code)}); }

#if defined(_WIN32)
/// What a minidump holds of the crash: the exception stream's thread and
/// code (0 when it has none), and whether it lists the threads and modules.
struct Minidump {
  bool valid = false;
  DWORD thread = 0;
  DWORD code = 0;
  bool threads = false;
  bool modules = false;
};

inline Minidump ReadMinidump(const std::string& bytes) {
  Minidump dump;
  MINIDUMP_HEADER header{};
  if (bytes.size() < sizeof header || !bytes.starts_with("MDMP")) return dump;
  std::memcpy(&header, bytes.data(), sizeof header);
  for (ULONG32 index = 0; index < header.NumberOfStreams; ++index) {
    MINIDUMP_DIRECTORY entry{};
    const std::size_t at = header.StreamDirectoryRva + index * sizeof entry;
    if (at + sizeof entry > bytes.size()) return dump;
    std::memcpy(&entry, bytes.data() + at, sizeof entry);
    if (entry.Location.Rva + entry.Location.DataSize > bytes.size()) return dump;
    switch (entry.StreamType) {
      case ThreadListStream: dump.threads = true; break;
      case ModuleListStream: dump.modules = true; break;
      case ExceptionStream: {
        MINIDUMP_EXCEPTION_STREAM exception{};
        if (entry.Location.DataSize < sizeof exception) return dump;
        std::memcpy(&exception, bytes.data() + entry.Location.Rva, sizeof exception);
        dump.thread = exception.ThreadId;
        dump.code = exception.ExceptionRecord.ExceptionCode;
        break;
      }
      default: break;
    }
  }
  dump.valid = true;
  return dump;
}

/// Whether the tests run under Wine, whose ntdll tells its version.
inline bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#endif

/// The line of `text` that starts with `start`.
inline std::string LineStartingWith(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(start)) return line;
  return {};
}

}  // namespace qel::testing
