// Crash reports where Linux differs: the program's own signal handlers that
// return, or resolve fault after fault, and the file descriptors and
// permissions of the report's file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "qel/faults/crash_test_support.h"
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

using qel::testing::CountReports;
using qel::testing::CrashRun;
using qel::testing::Ending;
using qel::testing::KilledBy;
using qel::testing::LineStartingWith;
using qel::testing::RunCrash;

// A handler that returns has the fault back, and the report is not written
// again, however often that happens: the process ends by the handler, or by
// the default action an SA_RESETHAND handler leaves behind.
TEST(CrashReports, AnEarlierHandlerThatReturnsHasTheReportWrittenOnce) {
  const struct {
    const char* mode;
    const char* ending;
    const char* handlerOutput;
  } cases[]{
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

}  // namespace
