#include "qel/process/crash_reports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qel/process/executable.h"
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// How a child process ended, what it printed, and the crash report it left.
struct CrashRun {
  int status = 0;           // as waitpid gives it
  std::string output;       // its standard output
  std::string errorOutput;  // its standard error
  bool reported = false;    // whether it left a report file
  std::string report;       // the report file's text
};

// Runs `arguments` (the program first) and takes away the report file that
// the program, named `reportName` in the file's name, may leave in its dump
// folder; `reportId` is the report id given on its command line, if any.
CrashRun RunChild(std::vector<std::string> arguments, const std::string& reportName, const std::string& reportId = "") {
  const qel::testing::TemporaryDirectory folder;
  const fs::path outputFile = folder.Path() / "stdout.txt";
  const fs::path errorFile = folder.Path() / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  CrashRun run;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  waitpid(child, &run.status, 0);
  run.output = ReadFile(outputFile);
  run.errorOutput = ReadFile(errorFile);
  const fs::path report = fs::path(arguments.front()).parent_path() / ".." / "OutputTestFiles" /
                          (reportName + "_" + (reportId.empty() ? "" : reportId + "_") + std::to_string(child) +
                           "_CrashReport.txt");
  run.reported = fs::exists(report);
  if (run.reported) {
    run.report = ReadFile(report);
    fs::remove(report);
  }
  return run;
}

// Runs the crash test program in `mode`, with reports "reports", "plain"
// or "switched-off".
CrashRun RunCrash(const std::string& mode, const std::string& reports, const std::string& reportId = "") {
  std::vector<std::string> arguments{QEL_CRASH_TEST_PROGRAM, mode, reports, QEL_CRASH_TEST_MODULE};
  if (!reportId.empty()) arguments.push_back("--ReportId=" + reportId);
  return RunChild(std::move(arguments), "crash_test_program", reportId);
}

std::string Ending(int status) {
  std::ostringstream text;
  if (WIFSIGNALED(status)) {
    text << "killed by signal " << WTERMSIG(status);
  } else {
    text << "exit status " << WEXITSTATUS(status);
  }
  return text.str();
}

// The line of the report that starts with `start`.
std::string LineStartingWith(const std::string& report, const std::string& start) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(start)) return line;
  return {};
}

struct Crash {
  const char* mode;
  int signal;                // the signal that ends the process, or 0 for an exit
  const char* cause;         // what the cause line holds
  const char* function;      // a function that the stack names
  const char* thread;        // what the thread line holds
  bool functionOnTop = true;  // whether it is the first frame
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

// Every crash the reports know: the report is written, says why and where,
// and the process ends as it ends without reports.
TEST(CrashReports, EachCrashIsReportedAndEndsTheProcessAsBefore) {
  const std::vector<Crash> crashes{
      {"null-main", SIGSEGV, "SIGSEGV (address not mapped) accessing 0x0000000000000000", "CrashByNullWrite()",
       "(main thread)"},
      {"null-worker", SIGSEGV, "SIGSEGV (address not mapped)", "CrashByNullWrite()", "\"TBB worker thread "},
      {"null-thread", SIGSEGV, "SIGSEGV (address not mapped)", "CrashByNullWrite()", "system name"},
      {"divide", SIGFPE, "SIGFPE (integer division by zero)", "CrashByDivisionByZero()", "(main thread)"},
      {"int-overflow", SIGFPE, "SIGFPE (integer overflow in a division)", "CrashByIntegerOverflow()", "(main thread)"},
      {"illegal", SIGILL, "SIGILL (illegal", "CrashByIllegalInstruction()", "(main thread)"},
      {"overflow", SIGSEGV, ": stack overflow accessing", "CrashByStackOverflow(int)", "(main thread)"},
      {"abort", SIGABRT, "SIGABRT raised by this process (abort)", "CrashByAbort()", "(main thread)", false},
      {"throw-main", SIGABRT, "uncaught exception of type std::runtime_error: nobody catches this",
       "ThrowOutOfMain()", "(main thread)", false},
      {"throw-task", SIGABRT, "uncaught exception of type std::logic_error: a task broke its promise",
       "ThrowThroughNoexcept()", "\"TBB worker thread ", false},
      {"module", SIGSEGV, "SIGSEGV (address not mapped)", "(anonymous namespace)::CrashInsideTheModule()",
       "(main thread)"},
      // The earlier handler of the program runs after the report.
      {"own-handler", 0, "SIGSEGV (address not mapped)", "CrashByNullWrite()", "(main thread)"},
  };
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.mode);
    // The handler runs on the worker's own stack there, and AddressSanitizer
    // takes its first write for a stack-buffer-underflow (whose report then
    // faults itself).
    if (kAddressSanitizer && std::string_view(crash.mode) == "null-worker") continue;
    const CrashRun plain = RunCrash(crash.mode, "plain");
    const CrashRun reported = RunCrash(crash.mode, "reports");
    EXPECT_FALSE(plain.reported);
    ASSERT_TRUE(reported.reported) << reported.errorOutput;
    EXPECT_EQ(Ending(reported.status), Ending(plain.status));
    if (crash.signal != 0) {
      EXPECT_EQ(Ending(reported.status), Ending(W_EXITCODE(0, crash.signal)));
    } else {
      EXPECT_EQ(Ending(reported.status), "exit status 42");
      EXPECT_TRUE(reported.errorOutput.ends_with("==== end of crash report ====\nown handler\n"));
    }
    const std::string& report = reported.report;
    EXPECT_TRUE(report.starts_with("==== QelBase crash report ====\n")) << report;
    EXPECT_TRUE(report.ends_with("==== end of crash report ====\n")) << report;
    EXPECT_NE(reported.errorOutput.find(report), std::string::npos) << "standard error holds the report";
    EXPECT_NE(LineStartingWith(report, "Cause: ").find(crash.cause), std::string::npos) << report;
    EXPECT_NE(LineStartingWith(report, "Thread: ").find(crash.thread), std::string::npos) << report;
    const std::string top = LineStartingWith(report, "  #0 ");
    const std::string named = " function " + std::string(crash.function) + "+0x";
    if (crash.functionOnTop) {
      EXPECT_NE(top.find(named), std::string::npos) << report;
    } else {
      EXPECT_NE(report.find(named), std::string::npos) << report;
    }
    EXPECT_NE(LineStartingWith(report, "Executable: ").find("crash_test_program"), std::string::npos);
    EXPECT_NE(LineStartingWith(report, "Command line: ").find(crash.mode), std::string::npos);
    EXPECT_FALSE(LineStartingWith(report, "Run: ").empty());
  }
}

// The module's frame is named from the module's own symbol table, which
// holds the function the module does not export.
TEST(CrashReports, AFrameOfAModuleLoadedLaterNamesTheModule) {
  const CrashRun run = RunCrash("module", "reports");
  const std::string top = LineStartingWith(run.report, "  #0 ");
  EXPECT_NE(top.find(" module " + fs::path(QEL_CRASH_TEST_MODULE).string() + " +0x"), std::string::npos) << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #1 ").find(" function QelCrashTestModuleCrash+0x"), std::string::npos)
      << run.report;
}

// Once the heaps are poisoned, any use of them ends the process with exit
// status 99 instead of the crash's signal.
TEST(CrashReports, TheReportIsWrittenWithoutTheHeaps) {
  if (kSanitizer) GTEST_SKIP() << "a sanitizer's heap cannot be poisoned by interposing malloc";
  const CrashRun run = RunCrash("poisoned", "reports");
  EXPECT_EQ(Ending(run.status), Ending(W_EXITCODE(0, SIGSEGV))) << run.errorOutput;
  EXPECT_EQ(run.errorOutput.find("heap used"), std::string::npos);
  EXPECT_TRUE(run.report.ends_with("==== end of crash report ====\n")) << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #0 ").find(" function CrashByNullWrite()+0x"), std::string::npos)
      << run.report;
}

TEST(CrashReports, TranslatedFaultsAreNoCrashes) {
  for (const char* mode : {"translated-first", "translated-later"}) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "reports");
    EXPECT_EQ(Ending(run.status), "exit status 0");
    EXPECT_FALSE(run.reported);
    EXPECT_EQ(run.errorOutput, "");
  }
}

TEST(CrashReports, SwitchedOffTheyWriteNothing) {
  for (const char* mode : {"null-main", "throw-main"}) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "switched-off");
    EXPECT_EQ(Ending(run.status), Ending(RunCrash(mode, "plain").status));
    EXPECT_FALSE(run.reported);
    EXPECT_EQ(run.errorOutput.find("crash report"), std::string::npos);
  }
}

TEST(CrashReports, TheReportIdNamesTheFile) {
  const CrashRun run = RunCrash("null-main", "reports", "77");
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(LineStartingWith(run.report, "Report id: "), "Report id: 77");
  EXPECT_NE(LineStartingWith(run.report, "Report file: ").find("/crash_test_program_77_"), std::string::npos);
}

#if defined(QEL_TOOL)
// The line of the crash test program's source that holds `text`.
int SourceLineOf(std::string_view text) {
  std::ifstream source(fs::path(__FILE__).parent_path() / "crash_test_program.cpp");
  int number = 0;
  for (std::string line; std::getline(source, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  return 0;
}

TEST(CrashReportCommand, AddsSourceLinesToTheFrames) {
  const CrashRun crash = RunCrash("null-main", "reports");
  const qel::testing::TemporaryDirectory folder;
  const fs::path file = folder.Path() / "report.txt";
  std::ofstream(file) << crash.report;
  const CrashRun shown = RunChild({QEL_TOOL, "crash-report", file.string()}, "qel");
  EXPECT_EQ(Ending(shown.status), "exit status 0") << shown.errorOutput;
  const std::string top = LineStartingWith(shown.output, "  #0 ");
  EXPECT_TRUE(top.starts_with(LineStartingWith(crash.report, "  #0 ") + " at ")) << top;
  EXPECT_TRUE(top.ends_with("/crash_test_program.cpp:" + std::to_string(SourceLineOf("*g_null = 1;")))) << top;
  EXPECT_TRUE(LineStartingWith(shown.output, "  #1 ")
                  .ends_with("/crash_test_program.cpp:" + std::to_string(SourceLineOf("  crash();"))))
      << shown.output;
  // The other lines stay as they were.
  EXPECT_EQ(LineStartingWith(shown.output, "Cause: "), LineStartingWith(crash.report, "Cause: "));
}

TEST(CrashReportCommand, RefusesWhatIsNoReport) {
  const qel::testing::TemporaryDirectory folder;
  const fs::path text = folder.Path() / "notes.txt";
  std::ofstream(text) << "  #0 pc 0x1 module /bin/true +0x1\n";
  for (const fs::path& file : {text, folder.Path() / "missing.txt"}) {
    const CrashRun shown = RunChild({QEL_TOOL, "crash-report", file.string()}, "qel");
    EXPECT_EQ(Ending(shown.status), "exit status 1") << file;
    EXPECT_TRUE(shown.errorOutput.starts_with("qel crash-report: ")) << shown.errorOutput;
  }
}

// The tool turns reports on for itself: a SIGSEGV sent to it is reported,
// and it still ends by that signal.
TEST(CrashReportCommand, TheToolReportsItsOwnCrash) {
  // The crash test program leaves the fault signals to the library; the
  // tool is a program like any other, whose signals a sanitizer owns.
  if (kSanitizer) GTEST_SKIP() << "the sanitizer reports the signal and ends the tool with its own exit status";
  const CrashRun run = RunChild({QEL_TOOL, "exec", "--shell", "kill -SEGV $PPID; sleep 5"}, "qel");
  EXPECT_EQ(Ending(run.status), Ending(W_EXITCODE(0, SIGSEGV)));
  ASSERT_TRUE(run.reported) << run.errorOutput;
  EXPECT_TRUE(LineStartingWith(run.report, "Cause: ").starts_with("Cause: SIGSEGV sent by process ")) << run.report;
}
#endif

TEST(CrashReports, TheFileIsInTheDumpFolder) {
  EXPECT_EQ(qel::Crt::GetCrashReportFilePath(),
            qel::GetDumpFilePath() / ("crash_reports_tests_" + std::to_string(getpid()) + "_CrashReport.txt"));
}

}  // namespace
