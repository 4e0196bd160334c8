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
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

using qel::testing::CountReports;
using qel::testing::CrashRun;
using qel::testing::Ending;
using qel::testing::kCrashReportStart;
using qel::testing::KilledBy;
using qel::testing::LineStartingWith;
using qel::testing::RunCrash;

struct Crash {
  const char* mode;
  int signal;                // the signal that ends the process
  const char* cause;         // what the cause line holds
  const char* function;      // a function that the stack names
  const char* thread;        // what the thread line holds
  bool functionOnTop = true;  // whether it is the first frame
  // How many reports standard error holds: one for each fault that a
  // program's handler went on from, written before it, and the last one's.
  std::size_t reports = 1;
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
      // The program's own handlers have the signal after the report, and
      // the process ends after them: an SA_RESETHAND handler that returns
      // (the fault comes back unchanged, and is not written again), handlers
      // that resolve a fault on their page or jump out of it (a report that
      // the next crash replaces), then set the default action for a null
      // write on another thread, and a SIGABRT that the program ignores or
      // handles, after which abort() ends the process.
      {"handler-returns", SIGSEGV, "SIGSEGV (address not mapped) accessing 0x0000000000000000", "CrashByNullWrite()",
       "(main thread)"},
      {"handler-resolves", SIGSEGV, "SIGSEGV (address not mapped) accessing 0x0000000000000000",
       "CrashByNullWrite()", "system name", true, 2},
      {"handler-jumps", SIGSEGV, "SIGSEGV (address not mapped) accessing 0x0000000000000000", "CrashByNullWrite()",
       "system name", true, 2},
      {"abort-ignored", SIGABRT, "SIGABRT raised by this process (abort)", "CrashByAbort()", "(main thread)", false},
      {"abort-handled", SIGABRT, "SIGABRT raised by this process (abort)", "CrashByAbort()", "(main thread)", false},
      // The caller of a call to nowhere, and the frames below it.
      {"null-call", SIGSEGV, "SIGSEGV (address not mapped) accessing 0x0000000000000000",
       "(anonymous namespace)::RunMode(std::basic_string_view<char, std::char_traits<char> >, char const*)", "(main thread)",
       false},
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
    EXPECT_EQ(Ending(reported.run), KilledBy(crash.signal));
    const std::string& report = reported.report;
    EXPECT_EQ(CountReports(reported.run.err), crash.reports) << reported.run.err;
    EXPECT_EQ(CountReports(report), 1u) << report;
    EXPECT_TRUE(report.starts_with(kCrashReportStart)) << report;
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

// The program's own handler runs after the report is written: one that
// ends the process itself leaves the report, one that returns has the
// fault back and the report is not written again, however often that
// happens.
TEST(CrashReports, AnEarlierHandlerRunsAfterTheReport) {
  const struct {
    const char* mode;
    const char* ending;
    const char* handlerOutput;
  } cases[]{
      {"own-handler", "exit status 42", "own handler\n"},
      {"handler-refaults", "exit status 43", "own handler gave up\n"},
      {"handler-returns", "killed by signal 11", "own handler\n"},
  };
  for (const auto& [mode, ending, handlerOutput] : cases) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "reports");
    EXPECT_EQ(Ending(run.run), ending);
    ASSERT_TRUE(run.reported) << run.run.err;
    EXPECT_EQ(run.run.err, run.report + handlerOutput);
    EXPECT_NE(LineStartingWith(run.report, "Cause: ").find("SIGSEGV (address not mapped) accessing 0x0000000000000000"),
              std::string::npos)
        << run.report;
  }
}

// A fault that the program's handler resolves, or jumps out of, was
// reported before the handler ran; the null write that ends the process
// later, on another thread, replaces that report in the file.
TEST(CrashReports, TheCrashThatEndsTheProcessReplacesAReportOfAFaultThatWasResolved) {
  for (const char* mode : {"handler-resolves", "handler-jumps"}) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "reports");
    EXPECT_EQ(Ending(run.run), KilledBy(SIGSEGV));
    ASSERT_EQ(CountReports(run.run.err), 2u) << run.run.err;
    const std::string first = run.run.err.substr(0, run.run.err.find(kCrashReportStart, 1));
    EXPECT_NE(LineStartingWith(first, "Cause: ").find("SIGSEGV (access not permitted)"), std::string::npos) << first;
    EXPECT_NE(LineStartingWith(first, "Thread: ").find("(main thread)"), std::string::npos) << first;
    EXPECT_TRUE(run.run.err.ends_with(run.report)) << run.run.err;
    EXPECT_EQ(LineStartingWith(run.report, "Cause: "),
              "Cause: SIGSEGV (address not mapped) accessing 0x0000000000000000")
        << run.report;
    EXPECT_EQ(LineStartingWith(run.report, "Thread: ").find("(main thread)"), std::string::npos) << run.report;
  }
}

// A handler that resolves fault after fault has a report written before
// it only for the first 32 of them; the crash that ends the process is
// still reported.
TEST(CrashReports, ReportsBeforeAHandlerAreBounded) {
  const CrashRun run = RunCrash("handler-resolves-many", "reports");
  EXPECT_EQ(Ending(run.run), KilledBy(SIGSEGV));
  EXPECT_EQ(CountReports(run.run.err), 33u);
  EXPECT_TRUE(run.run.err.ends_with(run.report)) << run.run.err;
  EXPECT_EQ(LineStartingWith(run.report, "Cause: "), "Cause: SIGSEGV (address not mapped) accessing 0x0000000000000000")
      << run.report;
}

// The unwinder knows nothing at address 0: the stack starts at the caller.
TEST(CrashReports, ACallToNowhereShowsItsCaller) {
  const CrashRun run = RunCrash("null-call", "reports");
  EXPECT_EQ(LineStartingWith(run.report, "  #0 "), "  #0 pc 0x0000000000000000") << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #1 ").find(" function CallFromMain(void (*)())+0x"), std::string::npos)
      << run.report;
}

// Two uncaught exceptions at once: one report, and it names an exception,
// never the abort that ends the process after it.
TEST(CrashReports, TwoThreadsThatTerminateAtOnceReportTheException) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const CrashRun run = RunCrash("throw-two-threads", "reports");
    EXPECT_EQ(Ending(run.run), KilledBy(SIGABRT));
    EXPECT_EQ(LineStartingWith(run.report, "Cause: "),
              "Cause: uncaught exception of type std::logic_error: a task broke its promise")
        << run.report;
    EXPECT_EQ(CountReports(run.run.err), 1u) << run.run.err;
  }
}

// With standard error closed, the file must not take its place.
TEST(CrashReports, WithStandardErrorClosedTheFileHoldsTheReportOnce) {
  const CrashRun run = RunCrash("stderr-closed", "reports");
  EXPECT_EQ(Ending(run.run), KilledBy(SIGSEGV));
  EXPECT_EQ(CountReports(run.report), 1u) << run.report;
  EXPECT_TRUE(run.report.ends_with("==== end of crash report ====\n")) << run.report;
}

// The folder cannot be made: the report on standard error says why.
TEST(CrashReports, AReportThatCannotBeWrittenSaysWhy) {
  const qel::testing::TemporaryDirectory folder;
  const fs::path bin = folder.Path() / "bin";
  fs::create_directory(bin);
  fs::copy_file(QEL_CRASH_TEST_PROGRAM, bin / "crash_test_program");
  const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(bin, readOnly);
  fs::permissions(folder.Path(), readOnly);
  const CrashRun run = qel::testing::RunAndTakeReport(bin / "crash_test_program",
                                                      {"unwritable-dump-folder", "reports"}, "crash_test_program");
  EXPECT_EQ(Ending(run.run), KilledBy(SIGSEGV));
  EXPECT_FALSE(run.reported);
  EXPECT_TRUE(LineStartingWith(run.run.err, "Report file: ").ends_with("(cannot be written: Permission denied)"))
      << run.run.err;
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
