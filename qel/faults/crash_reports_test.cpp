#include "qel/faults/crash_reports.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qel/faults/crash_test_support.h"
#include "qel/process/executable.h"

namespace {

namespace fs = std::filesystem;

using qel::testing::CrashRun;
using qel::testing::Ending;
using qel::testing::KilledBy;
using qel::testing::LineStartingWith;
using qel::testing::RunCrash;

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
    ASSERT_TRUE(reported.reported) << reported.run.err;
    EXPECT_EQ(Ending(reported.run), Ending(plain.run));
    if (crash.signal != 0) {
      EXPECT_EQ(Ending(reported.run), KilledBy(crash.signal));
    } else {
      EXPECT_EQ(Ending(reported.run), "exit status 42");
      EXPECT_TRUE(reported.run.err.ends_with("==== end of crash report ====\nown handler\n"));
    }
    const std::string& report = reported.report;
    EXPECT_TRUE(report.starts_with("==== QelBase crash report ====\n")) << report;
    EXPECT_TRUE(report.ends_with("==== end of crash report ====\n")) << report;
    EXPECT_NE(reported.run.err.find(report), std::string::npos) << "standard error holds the report";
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
  EXPECT_EQ(Ending(run.run), KilledBy(SIGSEGV)) << run.run.err;
  EXPECT_EQ(run.run.err.find("heap used"), std::string::npos);
  EXPECT_TRUE(run.report.ends_with("==== end of crash report ====\n")) << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #0 ").find(" function CrashByNullWrite()+0x"), std::string::npos)
      << run.report;
}

TEST(CrashReports, TranslatedFaultsAreNoCrashes) {
  for (const char* mode : {"translated-first", "translated-later"}) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "reports");
    EXPECT_EQ(Ending(run.run), "exit status 0");
    EXPECT_FALSE(run.reported);
    EXPECT_EQ(run.run.err, "");
  }
}

TEST(CrashReports, SwitchedOffTheyWriteNothing) {
  for (const char* mode : {"null-main", "throw-main"}) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "switched-off");
    EXPECT_EQ(Ending(run.run), Ending(RunCrash(mode, "plain").run));
    EXPECT_FALSE(run.reported);
    EXPECT_EQ(run.run.err.find("crash report"), std::string::npos);
  }
}

TEST(CrashReports, TheReportIdNamesTheFile) {
  const CrashRun run = RunCrash("null-main", "reports", "77");
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(LineStartingWith(run.report, "Report id: "), "Report id: 77");
  EXPECT_NE(LineStartingWith(run.report, "Report file: ").find("/crash_test_program_77_"), std::string::npos);
}

TEST(CrashReports, TheFileIsInTheDumpFolder) {
  EXPECT_EQ(qel::Crt::GetCrashReportFilePath(),
            qel::GetDumpFilePath() / ("crash_reports_tests_" + std::to_string(getpid()) + "_CrashReport.txt"));
}

}  // namespace
