// qel crash-report, and the tool's own crash reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/faults/crash_test_support.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;

using qel::testing::Ending;
using qel::testing::kCrashReportStart;
using qel::testing::KilledBy;
using qel::testing::LineStartingWith;
using qel::testing::RunCrash;
using qel::testing::RunTool;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

// The line of the crash test program's source that holds `text`.
int SourceLineOf(std::string_view text) {
  std::ifstream source(QEL_CRASH_TEST_PROGRAM_SOURCE);
  int number = 0;
  for (std::string line; std::getline(source, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  return 0;
}

TEST(CrashReportCommand, AddsSourceLinesToTheFrames) {
  const qel::testing::CrashRun crash = RunCrash("null-main", "reports");
  const qel::testing::TemporaryDirectory folder;
  const fs::path file = folder.Path() / "report.txt";
  std::ofstream(file) << crash.report;
  const auto shown = RunTool({"crash-report", file.string()});
  EXPECT_EQ(Ending(shown), "exit status 0") << shown.err;
  const std::string top = LineStartingWith(shown.out, "  #0 ");
  EXPECT_TRUE(top.starts_with(LineStartingWith(crash.report, "  #0 ") + " at ")) << top;
  EXPECT_TRUE(top.ends_with("/crash_test_program.cpp:" + std::to_string(SourceLineOf("*g_null = 1;")))) << top;
  EXPECT_TRUE(LineStartingWith(shown.out, "  #1 ")
                  .ends_with("/crash_test_program.cpp:" + std::to_string(SourceLineOf("  crash();"))))
      << shown.out;
  // The other lines stay as they were.
  EXPECT_EQ(LineStartingWith(shown.out, "Cause: "), LineStartingWith(crash.report, "Cause: "));
}

// Nothing is printed for what is no report, and nothing that is no regular
// file, or is far larger than a report, is read at all (a FIFO would wait
// for a writer, /dev/zero never ends).
TEST(CrashReportCommand, RefusesWhatIsNoReport) {
  const qel::testing::TemporaryDirectory folder;
  const fs::path text = folder.Path() / "notes.txt";
  std::ofstream(text) << "root:x:0:0:root:/root:/bin/bash\n  #0 pc 0x1 module /bin/true +0x1\n";
  const fs::path fifo = folder.Path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = folder.Path() / "large.txt";
  std::ofstream(large) << kCrashReportStart;
  fs::resize_file(large, 17 * 1024 * 1024);
  const fs::path longLine = folder.Path() / "long-line.txt";
  std::ofstream(longLine) << kCrashReportStart << std::string(100'000, 'x') << '\n';
  const std::vector<std::pair<fs::path, std::string>> refused{
      {text, "holds no crash report"},
      {folder.Path() / "missing.txt", "No such file or directory"},
      {fifo, "is no regular file"},
      {"/dev/zero", "is no regular file"},
      {large, "is far larger than a crash report"},
      {longLine, "a line is too long"},
  };
  for (const auto& [file, reason] : refused) {
    SCOPED_TRACE(file);
    const auto shown = RunTool({"crash-report", file.string()});
    EXPECT_EQ(Ending(shown), "exit status 1");
    EXPECT_TRUE(shown.err.starts_with("qel crash-report: ")) << shown.err;
    EXPECT_NE(shown.err.find(reason), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, "");
  }
}

// A frame's module may be anything: a FIFO is not opened for its lines.
TEST(CrashReportCommand, AModuleThatIsNoFileIsNotRead) {
  const qel::testing::TemporaryDirectory folder;
  const fs::path fifo = folder.Path() / "module";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path report = folder.Path() / "report.txt";
  const std::string frame = "  #0 pc 0x1 module " + fifo.string() + " +0x1 function f+0x1";
  std::ofstream(report) << kCrashReportStart << frame << "\n==== end of crash report ====\n";
  const auto shown = RunTool({"crash-report", report.string()});
  EXPECT_EQ(Ending(shown), "exit status 0") << shown.err;
  EXPECT_EQ(LineStartingWith(shown.out, "  #0 "), frame);
}

// The tool turns reports on for itself: a SIGSEGV sent to it is reported,
// and it still ends by that signal.
TEST(CrashReportCommand, TheToolReportsItsOwnCrash) {
  // The crash test program leaves the fault signals to the library; the
  // tool is a program like any other, whose signals a sanitizer owns.
  if (kSanitizer) GTEST_SKIP() << "the sanitizer reports the signal and ends the tool with its own exit status";
  // The shell lets go of the tool's streams first, so that the tool's end
  // ends them.
  const qel::testing::CrashRun run = qel::testing::RunAndTakeReport(
      qel::testing::ToolPath(), {"exec", "--shell", "exec >/dev/null 2>&1; kill -SEGV $PPID; sleep 5"}, "qel");
  EXPECT_EQ(Ending(run.run), KilledBy(SIGSEGV));
  ASSERT_TRUE(run.reported) << run.run.err;
  EXPECT_TRUE(LineStartingWith(run.report, "Cause: ").starts_with("Cause: SIGSEGV sent by process ")) << run.report;
}

}  // namespace
