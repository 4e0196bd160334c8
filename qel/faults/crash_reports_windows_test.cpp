// Crash reports on Windows: the same program crashes as in the Linux tests,
// each in a child process, and ends with the code it ends with without
// reports (the exception's code, or 3 after abort()); besides the report, a
// minidump lies in the dump folder.
#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qel/faults/crash_reports.h"
#include "qel/process/executable.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// How a child process ended, what it printed, and the crash report and
// minidump it left.
struct CrashRun {
  DWORD exitCode = 0;
  std::string errorOutput;  // its standard error
  bool reported = false;    // whether it left a report file
  std::string report;       // the report file's text
  std::string dump;         // the minidump's bytes; empty when there is none
};

// A folder of its own for the child's standard error, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    m_path = fs::temp_directory_path() /
             ("qel_crash_reports_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(s_count++));
    fs::create_directories(m_path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return m_path; }

 private:
  static inline int s_count = 0;
  fs::path m_path;
};

// `argument` quoted for the command line, as CommandLineToArgvW reads it
// (the tests' arguments hold no quotes or trailing backslashes).
std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// Runs the crash test program, or a copy of it at `program`, in `mode`, with
// reports "reports", "plain" or "switched-off", and takes away the report
// and the minidump it may leave in its dump folder; `reportId` is given on
// its command line, if any.
CrashRun RunCrashAs(const fs::path& program, const std::string& mode, const std::string& reports,
                    const std::string& reportId = "") {
  CrashRun run;
  const ScratchFolder folder;
  std::wstring commandLine = Quoted(program.wstring()) + L" " + fs::path(mode).wstring() + L" " +
                             fs::path(reports).wstring() + L" " + Quoted(fs::path(QEL_CRASH_TEST_MODULE).wstring());
  if (!reportId.empty()) commandLine += L" --ReportId=" + fs::path(reportId).wstring();

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const fs::path errorFile = folder.Path() / "stderr.txt";
  HANDLE error = CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = error;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(error);
  if (started == 0) {
    ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
    return run;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.errorOutput = ReadFile(errorFile);

  const std::u8string stem = program.stem().u8string();
  const std::string name = std::string(stem.begin(), stem.end()) + "_" + (reportId.empty() ? "" : reportId + "_") +
                           std::to_string(process.dwProcessId) + "_CrashReport";
  const fs::path dumps = program.parent_path() / ".." / "OutputTestFiles";
  const fs::path report = dumps / fs::path(std::u8string(name.begin(), name.end()) + u8".txt");
  const fs::path dump = dumps / fs::path(std::u8string(name.begin(), name.end()) + u8".dmp");
  run.reported = fs::exists(report);
  if (run.reported) run.report = ReadFile(report);
  run.dump = ReadFile(dump);
  std::error_code ignored;
  fs::remove(report, ignored);
  fs::remove(dump, ignored);
  return run;
}

CrashRun RunCrash(const std::string& mode, const std::string& reports, const std::string& reportId = "") {
  return RunCrashAs(QEL_CRASH_TEST_PROGRAM, mode, reports, reportId);
}

// What a minidump holds of the crash: the exception stream's thread and
// code (0 when it has none), and whether it lists the threads and modules.
struct Minidump {
  bool valid = false;
  DWORD thread = 0;
  DWORD code = 0;
  bool threads = false;
  bool modules = false;
};

Minidump ReadMinidump(const std::string& bytes) {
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

// The line of the report that starts with `start`.
std::string LineStartingWith(const std::string& report, const std::string& start) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(start)) return line;
  return {};
}

std::string Hex(DWORD code) {
  std::ostringstream text;
  text << "0x" << std::hex << code;
  return text.str();
}

constexpr DWORD kAbortExitCode = 3;  // the C runtime's abort()

// Whether the tests run under Wine, whose ntdll tells its version.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

struct Crash {
  const char* mode;
  DWORD exitCode;             // how the process ends, with reports and without
  const char* cause;          // what the cause line holds
  const char* function;       // a function that the stack names
  const char* thread;         // what the thread line holds
  bool functionOnTop = true;  // whether it is the first frame
};

// How a case reads in a test's name and messages.
void PrintTo(const Crash& crash, std::ostream* out) { *out << crash.mode; }

const Crash kCrashes[] = {
    {"null-main", EXCEPTION_ACCESS_VIOLATION,
     "exception 0xc0000005 EXCEPTION_ACCESS_VIOLATION (access violation writing 0x0000000000000000)",
     "CrashByNullWrite()", "(main thread)"},
    {"null-worker", EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION", "CrashByNullWrite()",
     "\"TBB worker thread "},
    {"null-thread", EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION", "CrashByNullWrite()", ""},
    {"divide", EXCEPTION_INT_DIVIDE_BY_ZERO,
     "exception 0xc0000094 EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)", "CrashByDivisionByZero()",
     "(main thread)"},
    {"illegal", EXCEPTION_ILLEGAL_INSTRUCTION,
     "exception 0xc000001d EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)", "CrashByIllegalInstruction()",
     "(main thread)"},
    {"abort", kAbortExitCode, "abort (SIGABRT raised by the C runtime)", "CrashByAbort()", "(main thread)", false},
    {"throw-main", kAbortExitCode, "uncaught exception of type std::runtime_error: nobody catches this",
     "ThrowOutOfMain()", "(main thread)", false},
    {"throw-task", kAbortExitCode, "uncaught exception of type std::logic_error: a task broke its promise",
     "ThrowThroughNoexcept()", "\"TBB worker thread ", false},
    {"module", EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION",
     "(anonymous namespace)::CrashInsideTheModule()", "(main thread)"},
};

// Every crash the reports know, each a test of its own (under Wine a
// minidump takes seconds): the report and the minidump are written, the
// report says why and where, and the process ends as it ends without
// reports.
class EachCrash : public testing::TestWithParam<Crash> {};

TEST_P(EachCrash, IsReportedAndEndsTheProcessAsBefore) {
  const Crash& crash = GetParam();
  const CrashRun plain = RunCrash(crash.mode, "plain");
  const CrashRun reported = RunCrash(crash.mode, "reports");
  EXPECT_FALSE(plain.reported);
  EXPECT_EQ(Hex(plain.exitCode), Hex(crash.exitCode));
  EXPECT_EQ(Hex(reported.exitCode), Hex(crash.exitCode));
  ASSERT_TRUE(reported.reported) << reported.errorOutput;
  const std::string& report = reported.report;
  EXPECT_TRUE(report.starts_with("==== QelBase crash report ====\n")) << report;
  EXPECT_TRUE(report.ends_with("==== end of crash report ====\n")) << report;
  EXPECT_NE(reported.errorOutput.find(report), std::string::npos) << "standard error holds the report";
  EXPECT_NE(LineStartingWith(report, "Cause: ").find(crash.cause), std::string::npos) << report;
  const std::string thread = LineStartingWith(report, "Thread: ");
  EXPECT_NE(thread.find(crash.thread), std::string::npos) << report;
  EXPECT_EQ(thread.find("(main thread)") != std::string::npos, std::string_view(crash.thread) == "(main thread)")
      << report;
  const std::string named = " function " + std::string(crash.function) + "+0x";
  if (crash.functionOnTop) {
    EXPECT_NE(LineStartingWith(report, "  #0 ").find(named), std::string::npos) << report;
  } else {
    EXPECT_NE(report.find(named), std::string::npos) << report;
  }
  EXPECT_NE(LineStartingWith(report, "Executable: ").find("crash_test_program"), std::string::npos);
  EXPECT_NE(LineStartingWith(report, "Command line: ").find(crash.mode), std::string::npos);
  // The minidump lists the threads and modules; for an exception it holds
  // the crashing thread's exception with the system's code.
  const Minidump dump = ReadMinidump(reported.dump);
  EXPECT_TRUE(dump.valid && dump.threads && dump.modules) << reported.errorOutput;
  if (crash.exitCode != kAbortExitCode) {
    EXPECT_EQ(Hex(dump.code), Hex(crash.exitCode));
    EXPECT_EQ(thread.substr(0, thread.find(' ', 8)), "Thread: " + std::to_string(dump.thread));
  }
  EXPECT_TRUE(plain.dump.empty());
}

INSTANTIATE_TEST_SUITE_P(CrashReports, EachCrash, testing::ValuesIn(kCrashes),
                         [](const testing::TestParamInfo<Crash>& crash) {
                           std::string name = crash.param.mode;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The processor raises one fault for INT_MIN / -1 and a division by zero;
// Windows names the overflow, Wine raises both as a division by zero. The
// report names the overflow either way, and the process ends with the code
// the system raised.
TEST(CrashReports, AnIntegerOverflowIsNamedAsSuch) {
  const CrashRun plain = RunCrash("int-overflow", "plain");
  const CrashRun reported = RunCrash("int-overflow", "reports");
  EXPECT_EQ(Hex(reported.exitCode), Hex(plain.exitCode));
  EXPECT_EQ(Hex(plain.exitCode), Hex(UnderWine() ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_INT_OVERFLOW));
  const std::string cause = LineStartingWith(reported.report, "Cause: ");
  EXPECT_TRUE(cause.starts_with("Cause: exception 0xc0000095 EXCEPTION_INT_OVERFLOW")) << reported.report;
  EXPECT_NE(LineStartingWith(reported.report, "  #0 ").find(" function CrashByIntegerOverflow()+0x"),
            std::string::npos)
      << reported.report;
}

// The thread that turned reports on keeps room on its stack for the report
// of its overflow. Without reports, Windows ends the process with the
// overflow's code; Wine, which finds no room left to raise the exception,
// ends the thread alone, and the process with exit code 0 when it was the
// last one.
TEST(CrashReports, AStackOverflowIsReported) {
  const CrashRun plain = RunCrash("overflow", "plain");
  const CrashRun reported = RunCrash("overflow", "reports");
  EXPECT_EQ(Hex(plain.exitCode), Hex(UnderWine() ? 0 : EXCEPTION_STACK_OVERFLOW));
  EXPECT_EQ(Hex(reported.exitCode), Hex(EXCEPTION_STACK_OVERFLOW));
  ASSERT_TRUE(reported.reported) << reported.errorOutput;
  EXPECT_TRUE(LineStartingWith(reported.report, "Cause: ")
                  .starts_with("Cause: exception 0xc00000fd EXCEPTION_STACK_OVERFLOW (stack overflow)"))
      << reported.report;
  EXPECT_NE(LineStartingWith(reported.report, "  #0 ").find(" function CrashByStackOverflow(int)+0x"),
            std::string::npos)
      << reported.report;
  EXPECT_NE(reported.report.find("  ... (more frames)\n"), std::string::npos) << reported.report;
  EXPECT_TRUE(ReadMinidump(reported.dump).valid);
}

// The stack goes on past the crashing function, into the frames that
// called it, each with its module.
TEST(CrashReports, TheStackNamesTheCallersAndTheirModules) {
  const CrashRun run = RunCrash("null-main", "reports");
  const std::string program = fs::path(QEL_CRASH_TEST_PROGRAM).filename().string();
  const std::string first = LineStartingWith(run.report, "  #0 ");
  const std::string second = LineStartingWith(run.report, "  #1 ");
  EXPECT_NE(first.find(program + " +0x"), std::string::npos) << run.report;
  EXPECT_NE(second.find(program + " +0x"), std::string::npos) << run.report;
  // (GCC may name a clone of it: "CallFromMain(void (*)()) [clone .constprop.0]".)
  EXPECT_NE(second.find(" function CallFromMain(void (*)())"), std::string::npos) << run.report;
}

// The module's frame is named from the module's own symbol table, which
// holds the function the module does not export; its caller is named from
// the module's exports alike.
TEST(CrashReports, AFrameOfAModuleLoadedLaterNamesTheModule) {
  const CrashRun run = RunCrash("module", "reports");
  const std::string module = fs::path(QEL_CRASH_TEST_MODULE).filename().string();
  EXPECT_NE(LineStartingWith(run.report, "  #0 ").find(module + " +0x"), std::string::npos) << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #1 ").find(" function QelCrashTestModuleCrash+0x"), std::string::npos)
      << run.report;
}

// Once the library's heap is poisoned, any use of it ends the process with
// exit code 99 instead of the crash's code.
TEST(CrashReports, TheReportIsWrittenWithoutTheLibraryHeap) {
  const CrashRun run = RunCrash("poisoned", "reports");
  EXPECT_EQ(Hex(run.exitCode), Hex(EXCEPTION_ACCESS_VIOLATION)) << run.errorOutput;
  EXPECT_EQ(run.errorOutput.find("heap used"), std::string::npos);
  EXPECT_TRUE(run.report.ends_with("==== end of crash report ====\n")) << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #0 ").find(" function CrashByNullWrite()+0x"), std::string::npos)
      << run.report;
}

// The program's own unhandled-exception filter, installed before reports
// were turned on, runs after the report.
TEST(CrashReports, AnEarlierFilterRunsAfterTheReport) {
  const CrashRun run = RunCrash("own-handler", "reports");
  EXPECT_EQ(run.exitCode, 42u);
  ASSERT_TRUE(run.reported) << run.errorOutput;
  EXPECT_NE(run.errorOutput.find("==== end of crash report ====\n"), std::string::npos);
  EXPECT_TRUE(run.errorOutput.ends_with("own handler\n")) << run.errorOutput;
}

// A fault the program's own filter resolves is reported, and the process
// goes on; the crash that ends it later writes its report over the first.
TEST(CrashReports, AFaultTheProgramGoesOnFromIsReportedOverByTheNextCrash) {
  const CrashRun run = RunCrash("handler-resolves", "reports");
  EXPECT_EQ(Hex(run.exitCode), Hex(EXCEPTION_ACCESS_VIOLATION));
  ASSERT_TRUE(run.reported) << run.errorOutput;
  std::size_t reports = 0;
  for (std::size_t at = run.errorOutput.find("==== QelBase crash report ===="); at != std::string::npos;
       at = run.errorOutput.find("==== QelBase crash report ====", at + 1))
    ++reports;
  EXPECT_EQ(reports, 2u) << run.errorOutput;
  EXPECT_NE(run.errorOutput.find("(access violation writing 0x0000000000000000)"), std::string::npos);
  // The file holds the last report: the null write, on a thread of its own.
  EXPECT_NE(LineStartingWith(run.report, "Cause: ").find("writing 0x0000000000000000"), std::string::npos)
      << run.report;
  EXPECT_EQ(LineStartingWith(run.report, "Thread: ").find("(main thread)"), std::string::npos) << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #0 ").find(" function CrashByNullWrite()+0x"), std::string::npos);
}

TEST(CrashReports, TranslatedFaultsAreNoCrashes) {
  for (const char* mode : {"translated-first", "translated-later"}) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "reports");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(run.reported);
    EXPECT_TRUE(run.dump.empty());
    EXPECT_EQ(run.errorOutput.find("crash report"), std::string::npos) << run.errorOutput;
  }
}

TEST(CrashReports, SwitchedOffTheyWriteNothing) {
  for (const char* mode : {"null-main", "throw-main"}) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "switched-off");
    EXPECT_EQ(Hex(run.exitCode), Hex(RunCrash(mode, "plain").exitCode));
    EXPECT_FALSE(run.reported);
    EXPECT_TRUE(run.dump.empty());
    EXPECT_EQ(run.errorOutput.find("crash report"), std::string::npos);
  }
}

TEST(CrashReports, TheReportIdNamesTheFiles) {
  const CrashRun run = RunCrash("null-main", "reports", "77");
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(LineStartingWith(run.report, "Report id: "), "Report id: 77");
  EXPECT_NE(LineStartingWith(run.report, "Report file: ").find("\\crash_test_program_77_"), std::string::npos);
  EXPECT_TRUE(ReadMinidump(run.dump).valid);
}

// A program whose name the ANSI code page cannot spell has its reports
// under that name.
TEST(CrashReports, AProgramNamedOutsideTheCodePageNamesItsFiles) {
  const fs::path copy = fs::path(QEL_CRASH_TEST_PROGRAM).parent_path() / u8"crash_t\u00ebst_\u7a0b\u5e8f.exe";
  fs::copy_file(QEL_CRASH_TEST_PROGRAM, copy, fs::copy_options::overwrite_existing);
  const CrashRun run = RunCrashAs(copy, "null-main", "reports");
  std::error_code ignored;
  fs::remove(copy, ignored);
  ASSERT_TRUE(run.reported) << run.errorOutput;
  EXPECT_TRUE(ReadMinidump(run.dump).valid);
  EXPECT_NE(LineStartingWith(run.report, "Report file: ").find("\\crash_t\xc3\xabst_\xe7\xa8\x8b\xe5\xba\x8f_"),
            std::string::npos)
      << run.report;
}

TEST(CrashReports, TheFileIsInTheDumpFolder) {
  EXPECT_EQ(qel::Crt::GetCrashReportFilePath(),
            qel::GetDumpFilePath() / ("crash_reports_tests_" + std::to_string(GetCurrentProcessId()) + "_CrashReport.txt"));
}

}  // namespace
