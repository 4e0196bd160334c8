// Crash reports where Windows differs: the overflow of a thread's stack,
// which Wine handles otherwise than Windows, and file names that the ANSI
// code page cannot spell.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qel/faults/crash_test_support.h"
#include "qel/platform/fault_translation.h"

namespace {

namespace fs = std::filesystem;
namespace FaultCode = qel::Platform::FaultCode;

using qel::testing::CrashRun;
using qel::testing::Ending;
using qel::testing::ExitedWith;
using qel::testing::LineStartingWith;
using qel::testing::ReadMinidump;
using qel::testing::RunCrash;

// The thread that turned reports on keeps room on its stack for the report
// of its overflow. Without reports, Windows ends the process with the
// overflow's code; Wine, which finds no room left to raise the exception,
// ends the thread alone, and the process with exit code 0 when it was the
// last one.
TEST(CrashReports, AStackOverflowIsReported) {
  const CrashRun plain = RunCrash("overflow", "plain");
  const CrashRun reported = RunCrash("overflow", "reports");
  EXPECT_EQ(Ending(plain.run), qel::testing::UnderWine() ? ExitedWith(0) : ExitedWith(FaultCode::kStackOverflow));
  EXPECT_EQ(Ending(reported.run), ExitedWith(FaultCode::kStackOverflow));
  ASSERT_TRUE(reported.reported) << reported.run.err;
  EXPECT_TRUE(LineStartingWith(reported.report, "Cause: ")
                  .starts_with("Cause: exception 0xc00000fd EXCEPTION_STACK_OVERFLOW (stack overflow)"))
      << reported.report;
  EXPECT_NE(LineStartingWith(reported.report, "  #0 ").find(" function CrashByStackOverflow(int)+0x"),
            std::string::npos)
      << reported.report;
  EXPECT_NE(reported.report.find("  ... (more frames)\n"), std::string::npos) << reported.report;
  EXPECT_TRUE(ReadMinidump(reported.dump).valid);
}

// The report's path was once the narrow text of a path, the code page's:
// a program whose name the code page cannot spell lost its files.
TEST(CrashReports, AProgramNamedOutsideTheCodePageNamesItsFiles) {
  const std::u8string name = u8"crash_t\u00ebst_\u7a0b\u5e8f";
  const fs::path copy = fs::path(QEL_CRASH_TEST_PROGRAM).parent_path() / (name + u8".exe");
  fs::copy_file(QEL_CRASH_TEST_PROGRAM, copy, fs::copy_options::overwrite_existing);
  const CrashRun run =
      qel::testing::RunAndTakeReport(copy, {"null-main", "reports"}, std::string(name.begin(), name.end()));
  std::error_code ignored;
  fs::remove(copy, ignored);
  ASSERT_TRUE(run.reported) << run.run.err;
  EXPECT_TRUE(ReadMinidump(run.dump).valid);
  EXPECT_NE(LineStartingWith(run.report, "Report file: ").find("\\crash_t\xc3\xabst_\xe7\xa8\x8b\xe5\xba\x8f_"),
            std::string::npos)
      << run.report;
}

}  // namespace
