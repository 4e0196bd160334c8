// Crash reports on every system, on real crashing child processes: the
// program that crashes on purpose is run with reports and without, and the
// report must say why and where while the process ends as it ends without
// reports (by the signal on Linux; on Windows with the exception's code, or
// 3 after abort(), and a minidump beside the report).
#include "qel/faults/crash_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qel/faults/crash_test_support.h"
#include "qel/platform/fault_translation.h"
#include "qel/process/executable.h"
#include "qel/process/process_info.h"

namespace {

namespace fs = std::filesystem;
namespace FaultCode = qel::Platform::FaultCode;

using qel::testing::CountReports;
using qel::testing::CrashRun;
using qel::testing::Ending;
using qel::testing::kCrashReportStart;
using qel::testing::LineStartingWith;
using qel::testing::RunCrash;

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

// How each kind of crash ends the process, and what the report's cause line
// says of a null write, with reports and without.
#if defined(_WIN32)
using qel::testing::ExitedWith;
const std::string kAccessViolationEnding = ExitedWith(FaultCode::kAccessViolation);
const std::string kDivisionEnding = ExitedWith(FaultCode::kIntegerDivideByZero);
const std::string kIllegalInstructionEnding = ExitedWith(FaultCode::kIllegalInstruction);
const std::string kAbortEnding = ExitedWith(3);  // the C runtime's abort()
// Windows raises INT_MIN / -1 as such; Wine as a division by zero.
const std::string kIntegerOverflowEnding =
    qel::testing::UnderWine() ? kDivisionEnding : ExitedWith(FaultCode::kIntegerOverflow);
constexpr std::string_view kNullWriteCause =
    "exception 0xc0000005 EXCEPTION_ACCESS_VIOLATION (access violation writing 0x0000000000000000)";
#else
using qel::testing::KilledBy;
const std::string kAccessViolationEnding = KilledBy(SIGSEGV);
const std::string kDivisionEnding = KilledBy(SIGFPE);
const std::string kIllegalInstructionEnding = KilledBy(SIGILL);
const std::string kAbortEnding = KilledBy(SIGABRT);
const std::string kIntegerOverflowEnding = KilledBy(SIGFPE);
constexpr std::string_view kNullWriteCause = "SIGSEGV (address not mapped) accessing 0x0000000000000000";
#endif

struct Crash {
  const char* mode;
  std::string ending;         // how the process ends, with reports and without
  std::string_view cause;     // what the cause line holds
  const char* function;       // a function that the stack names
  const char* thread;         // what the thread line holds
  bool functionOnTop = true;  // whether it is the first frame
  // How many reports standard error holds: one for each fault that a
  // program's handler went on from, written before it, and the last one's.
  std::size_t reports = 1;
};

// How a case reads in a test's name and messages.
void PrintTo(const Crash& crash, std::ostream* out) { *out << crash.mode; }

const std::vector<Crash> kCrashes{
    {"null-main", kAccessViolationEnding, kNullWriteCause, "CrashByNullWrite()", "(main thread)"},
#if defined(_WIN32)
    {"null-worker", kAccessViolationEnding, "EXCEPTION_ACCESS_VIOLATION", "CrashByNullWrite()", "\"TBB worker thread "},
    {"null-thread", kAccessViolationEnding, "EXCEPTION_ACCESS_VIOLATION", "CrashByNullWrite()", "Thread: "},
    {"divide", kDivisionEnding, "exception 0xc0000094 EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)",
     "CrashByDivisionByZero()", "(main thread)"},
    {"int-overflow", kIntegerOverflowEnding, "exception 0xc0000095 EXCEPTION_INT_OVERFLOW",
     "CrashByIntegerOverflow()", "(main thread)"},
    {"illegal", kIllegalInstructionEnding,
     "exception 0xc000001d EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)", "CrashByIllegalInstruction()",
     "(main thread)"},
    {"abort", kAbortEnding, "abort (SIGABRT raised by the C runtime)", "CrashByAbort()", "(main thread)", false},
    {"module", kAccessViolationEnding, "EXCEPTION_ACCESS_VIOLATION", "(anonymous namespace)::CrashInsideTheModule()",
     "(main thread)"},
    // A filter of the program's own that resolves a fault on its page (a
    // report that the next crash replaces); the null write that ends the
    // process happens on another thread.
    {"handler-resolves", kAccessViolationEnding, kNullWriteCause, "CrashByNullWrite()", "Thread: ", true, 2},
    // The caller of a call to nowhere, and the frames below it.
    {"null-call", kAccessViolationEnding,
     "exception 0xc0000005 EXCEPTION_ACCESS_VIOLATION (access violation executing 0x0000000000000000)",
     "(anonymous namespace)::RunMode(std::basic_string_view<char, std::char_traits<char> >, char const*)",
     "(main thread)", false},
#else
    {"null-worker", kAccessViolationEnding, "SIGSEGV (address not mapped)", "CrashByNullWrite()",
     "\"TBB worker thread "},
    {"null-thread", kAccessViolationEnding, "SIGSEGV (address not mapped)", "CrashByNullWrite()", "system name"},
    {"divide", kDivisionEnding, "SIGFPE (integer division by zero)", "CrashByDivisionByZero()", "(main thread)"},
    {"int-overflow", kIntegerOverflowEnding, "SIGFPE (integer overflow in a division)", "CrashByIntegerOverflow()",
     "(main thread)"},
    {"illegal", kIllegalInstructionEnding, "SIGILL (illegal", "CrashByIllegalInstruction()", "(main thread)"},
    {"overflow", kAccessViolationEnding, ": stack overflow accessing", "CrashByStackOverflow(int)", "(main thread)"},
    {"abort", kAbortEnding, "SIGABRT raised by this process (abort)", "CrashByAbort()", "(main thread)", false},
    {"module", kAccessViolationEnding, "SIGSEGV (address not mapped)", "(anonymous namespace)::CrashInsideTheModule()",
     "(main thread)"},
    // The program's own handlers have the signal after the report, and the
    // process ends after them: an SA_RESETHAND handler that returns (the
    // fault comes back unchanged, and is not written again), handlers that
    // resolve a fault on their page or jump out of it (a report that the
    // next crash replaces), then set the default action for a null write on
    // another thread, and a SIGABRT that the program ignores or handles,
    // after which abort() ends the process.
    {"handler-returns", kAccessViolationEnding, kNullWriteCause, "CrashByNullWrite()", "(main thread)"},
    {"handler-resolves", kAccessViolationEnding, kNullWriteCause, "CrashByNullWrite()", "system name", true, 2},
    {"handler-jumps", kAccessViolationEnding, kNullWriteCause, "CrashByNullWrite()", "system name", true, 2},
    {"abort-ignored", kAbortEnding, "SIGABRT raised by this process (abort)", "CrashByAbort()", "(main thread)", false},
    {"abort-handled", kAbortEnding, "SIGABRT raised by this process (abort)", "CrashByAbort()", "(main thread)", false},
    // The caller of a call to nowhere, and the frames below it.
    {"null-call", kAccessViolationEnding, kNullWriteCause,
     "(anonymous namespace)::RunMode(std::basic_string_view<char, std::char_traits<char> >, char const*)",
     "(main thread)", false},
#endif
    {"throw-main", kAbortEnding, "uncaught exception of type std::runtime_error: nobody catches this",
     "ThrowOutOfMain()", "(main thread)", false},
    {"throw-task", kAbortEnding, "uncaught exception of type std::logic_error: a task broke its promise",
     "ThrowThroughNoexcept()", "\"TBB worker thread ", false},
};

// Every crash the reports know, each a test of its own (a minidump takes
// seconds under Wine): the report is written, says why and where, and the
// process ends as it ends without reports.
class EachCrash : public testing::TestWithParam<Crash> {};

TEST_P(EachCrash, IsReportedAndEndsTheProcessAsBefore) {
  const Crash& crash = GetParam();
  // The handler runs on the worker's own stack there, and AddressSanitizer
  // takes its first write for a stack-buffer-underflow (whose report then
  // faults itself).
  if (kAddressSanitizer && std::string_view(crash.mode) == "null-worker") GTEST_SKIP() << "AddressSanitizer";
  const CrashRun plain = RunCrash(crash.mode, "plain");
  const CrashRun reported = RunCrash(crash.mode, "reports");
  EXPECT_FALSE(plain.reported);
  ASSERT_TRUE(reported.reported) << reported.run.err;
  EXPECT_EQ(Ending(plain.run), crash.ending);
  EXPECT_EQ(Ending(reported.run), crash.ending);
  const std::string& report = reported.report;
  EXPECT_EQ(CountReports(reported.run.err), crash.reports) << reported.run.err;
  EXPECT_EQ(CountReports(report), 1u) << report;
  EXPECT_TRUE(report.starts_with(kCrashReportStart)) << report;
  EXPECT_TRUE(report.ends_with("==== end of crash report ====\n")) << report;
  EXPECT_NE(reported.run.err.find(report), std::string::npos) << "standard error holds the report";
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
  EXPECT_FALSE(LineStartingWith(report, "Run: ").empty());
#if defined(_WIN32)
  // The minidump lists the threads and modules; for an exception it holds
  // the crashing thread's exception with the code the system raised.
  const qel::testing::Minidump dump = qel::testing::ReadMinidump(reported.dump);
  EXPECT_TRUE(dump.valid && dump.threads && dump.modules) << reported.run.err;
  if (crash.ending != kAbortEnding) {
    EXPECT_EQ(ExitedWith(dump.code), crash.ending);
    EXPECT_EQ(thread.substr(0, thread.find(' ', 8)), "Thread: " + std::to_string(dump.thread));
  }
  EXPECT_TRUE(plain.dump.empty());
#endif
}

INSTANTIATE_TEST_SUITE_P(CrashReports, EachCrash, testing::ValuesIn(kCrashes),
                         [](const testing::TestParamInfo<Crash>& crash) {
                           std::string name = crash.param.mode;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The stack goes on past the crashing function, into the frames that
// called it, each with its module.
TEST(CrashReports, TheStackNamesTheCallersAndTheirModules) {
  const CrashRun run = RunCrash("null-main", "reports");
  const std::string program = fs::path(QEL_CRASH_TEST_PROGRAM).filename().string();
  const std::string second = LineStartingWith(run.report, "  #1 ");
  EXPECT_NE(LineStartingWith(run.report, "  #0 ").find(program + " +0x"), std::string::npos) << run.report;
  EXPECT_NE(second.find(program + " +0x"), std::string::npos) << run.report;
  // (GCC may name a clone of it: "CallFromMain(void (*)()) [clone .constprop.0]".)
  EXPECT_NE(second.find(" function CallFromMain(void (*)())"), std::string::npos) << run.report;
}

// The module's frame is named from the module's own symbol table, which
// holds the function the module does not export; its caller, which it
// exports, alike.
TEST(CrashReports, AFrameOfAModuleLoadedLaterNamesTheModule) {
  const CrashRun run = RunCrash("module", "reports");
  const std::string module = fs::path(QEL_CRASH_TEST_MODULE).filename().string();
  EXPECT_NE(LineStartingWith(run.report, "  #0 ").find(module + " +0x"), std::string::npos) << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #1 ").find(" function QelCrashTestModuleCrash+0x"), std::string::npos)
      << run.report;
}

// The program's own handler (on Linux its SIGSEGV action, on Windows its
// unhandled-exception filter), installed before reports were turned on,
// runs after the report is written, and may end the process itself.
TEST(CrashReports, AnEarlierHandlerRunsAfterTheReport) {
  const CrashRun run = RunCrash("own-handler", "reports");
  EXPECT_EQ(Ending(run.run), "exit status 42");
  ASSERT_TRUE(run.reported) << run.run.err;
  EXPECT_EQ(run.run.err, run.report + "own handler\n");
  EXPECT_NE(LineStartingWith(run.report, "Cause: ").find(kNullWriteCause), std::string::npos) << run.report;
}

// A fault that the program's handler resolves was reported before the
// handler ran, on the main thread; the null write that ends the process
// later, on another thread, replaces that report in the file. (On Linux a
// handler that jumps out of the fault does the same.)
TEST(CrashReports, TheCrashThatEndsTheProcessReplacesAReportOfAFaultThatWasResolved) {
#if defined(_WIN32)
  const std::vector<const char*> modes{"handler-resolves"};
  const std::string_view resolvedCause = "EXCEPTION_ACCESS_VIOLATION (access violation writing 0x";
#else
  const std::vector<const char*> modes{"handler-resolves", "handler-jumps"};
  const std::string_view resolvedCause = "SIGSEGV (access not permitted)";
#endif
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "reports");
    EXPECT_EQ(Ending(run.run), kAccessViolationEnding);
    ASSERT_EQ(CountReports(run.run.err), 2u) << run.run.err;
    const std::string first = run.run.err.substr(0, run.run.err.find(kCrashReportStart, 1));
    const std::string firstCause = LineStartingWith(first, "Cause: ");
    EXPECT_NE(firstCause.find(resolvedCause), std::string::npos) << first;
    EXPECT_EQ(firstCause.find(kNullWriteCause), std::string::npos) << first;
    EXPECT_NE(LineStartingWith(first, "Thread: ").find("(main thread)"), std::string::npos) << first;
    EXPECT_TRUE(run.run.err.ends_with(run.report)) << run.run.err;
    EXPECT_EQ(LineStartingWith(run.report, "Cause: "), "Cause: " + std::string(kNullWriteCause)) << run.report;
    EXPECT_EQ(LineStartingWith(run.report, "Thread: ").find("(main thread)"), std::string::npos) << run.report;
  }
}

// The unwinder knows nothing at address 0: the stack goes on at the caller.
TEST(CrashReports, ACallToNowhereShowsItsCaller) {
  const CrashRun run = RunCrash("null-call", "reports");
  EXPECT_EQ(LineStartingWith(run.report, "  #0 "), "  #0 pc 0x0000000000000000") << run.report;
  EXPECT_NE(LineStartingWith(run.report, "  #1 ").find(" function CallFromMain(void (*)())+0x"), std::string::npos)
      << run.report;
}

// Two uncaught exceptions at once: one report, and it names an exception,
// never the abort that ends the process after it.
TEST(CrashReports, TwoThreadsThatTerminateAtOnceReportTheException) {
#if defined(_WIN32)
  constexpr int kRounds = 3;  // each writes a minidump, which takes seconds under Wine
#else
  constexpr int kRounds = 10;
#endif
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const CrashRun run = RunCrash("throw-two-threads", "reports");
    EXPECT_EQ(Ending(run.run), kAbortEnding);
    EXPECT_EQ(LineStartingWith(run.report, "Cause: "),
              "Cause: uncaught exception of type std::logic_error: a task broke its promise")
        << run.report;
    EXPECT_EQ(CountReports(run.run.err), 1u) << run.run.err;
  }
}

// Once the heaps are poisoned, any use of them ends the process with exit
// status 99 instead of the crash's ending. (On Windows the C runtime's heap
// cannot be poisoned from outside it: only the library's is.)
TEST(CrashReports, TheReportIsWrittenWithoutTheHeaps) {
  if (kSanitizer) GTEST_SKIP() << "a sanitizer's heap cannot be poisoned by interposing malloc";
  const CrashRun run = RunCrash("poisoned", "reports");
  EXPECT_EQ(Ending(run.run), kAccessViolationEnding) << run.run.err;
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
#if defined(_WIN32)
    EXPECT_TRUE(run.dump.empty());
#endif
  }
}

TEST(CrashReports, SwitchedOffTheyWriteNothing) {
  for (const char* mode : {"null-main", "throw-main"}) {
    SCOPED_TRACE(mode);
    const CrashRun run = RunCrash(mode, "switched-off");
    EXPECT_EQ(Ending(run.run), Ending(RunCrash(mode, "plain").run));
    EXPECT_FALSE(run.reported);
    EXPECT_EQ(run.run.err.find("crash report"), std::string::npos);
#if defined(_WIN32)
    EXPECT_TRUE(run.dump.empty());
#endif
  }
}

TEST(CrashReports, TheReportIdNamesTheFile) {
  const CrashRun run = RunCrash("null-main", "reports", "77");
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(LineStartingWith(run.report, "Report id: "), "Report id: 77");
  const std::string named = std::string(1, static_cast<char>(fs::path::preferred_separator)) + "crash_test_program_77_";
  EXPECT_NE(LineStartingWith(run.report, "Report file: ").find(named), std::string::npos) << run.report;
#if defined(_WIN32)
  EXPECT_TRUE(qel::testing::ReadMinidump(run.dump).valid);
#endif
}

TEST(CrashReports, TheFileIsInTheDumpFolder) {
  EXPECT_EQ(qel::Crt::GetCrashReportFilePath(),
            qel::GetDumpFilePath() / ("crash_reports_tests_" + std::to_string(qel::GetProcessId()) + "_CrashReport.txt"));
}

}  // namespace
