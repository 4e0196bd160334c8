#include "qel/log/facade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qel/log/log_test_support.h"
#include "tests/support/child_process.h"

namespace qel::Log {
namespace {

using namespace qel::testing;  // the shared helpers of these tests

// Every test leaves the process-wide logger as the library built it: level
// Info, default pattern, one console sink, no file.
class Facade : public ::testing::Test {
 protected:
  void TearDown() override {
    SetVerbosityLevel(Verbosity::Info);
    SetPattern(nullptr);
    EXPECT_FALSE(SetOutputFile(nullptr, true));
  }
};

TEST_F(Facade, StartsAtInfoOnTheConsole) {
  StdoutCapture output;
  EXPECT_EQ(GetVerbosityLevel(), Verbosity::Info);
  Info("abc");
  Debug("hidden");
  Trace("hidden");
  if (kConsoleFollowsRedirection) {
    EXPECT_TRUE(MatchesRecords(output.Text(), DefaultRecord("info", "abc"))) << output.Text();
  }
}

// The console of a process of its own, its standard output from the start.
TEST_F(Facade, ConsoleRecordsReachTheProcesssStandardOutput) {
  const qel::testing::ProgramRun run = qel::testing::RunProgram(QEL_LOG_CONSOLE_PROGRAM, {"from the program"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].substr(0, run.lines[0].find('\r')), "info from the program");
}

// Far more than a pipe holds, from threads at once: every line arrives whole
// and once, and the program ends (on Windows through the console sink's
// writes to a pipe, where it writes no colours).
TEST_F(Facade, ConsoleRecordsFromThreadsReachAPipeWholeAndOnce) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 2000;
  const std::string message(100, 'm');
  const qel::testing::ProgramRun run = qel::testing::RunProgram(
      QEL_LOG_CONSOLE_PROGRAM, {message, std::to_string(kThreads), std::to_string(kRecords)});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), std::size_t{kThreads} * kRecords);
  std::vector<char> seen(std::size_t{kThreads} * kRecords, 0);
  int malformed = 0;
  for (const std::string& line : run.lines) {
    int thread = 0;
    int record = 0;
    char rest[128] = {};
    // "info t<thread> r<record> <message>", without the "\r" of its end
    if (std::sscanf(line.c_str(), "info t%d r%d %127s", &thread, &record, rest) != 3 || rest != message ||
        thread < 1 || thread > kThreads || record < 0 || record >= kRecords) {
      ++malformed;
      continue;
    }
    ++seen[static_cast<std::size_t>((thread - 1) * kRecords + record)];
  }
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kRecords) << "lost or written twice";
}

#if defined(_WIN32)
// The console sink ignores what it cannot write: a pipe whose reader went
// away neither hangs the program nor ends it.
TEST_F(Facade, AConsoleWhosePipeHasNoReaderStopsNothing) {
  const qel::testing::ProgramRun run = qel::testing::RunProgram(QEL_LOG_CONSOLE_PROGRAM, {"--reader-gone"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.lines.empty());
}
#endif

TEST_F(Facade, LevelDecidesWhatIsWritten) {
  StdoutCapture output;
  SetPattern("%l %v");
  SetVerbosityLevel(Verbosity::Trace);
  EXPECT_EQ(GetVerbosityLevel(), Verbosity::Trace);
  Trace("t");
  Debug("d");
  Warn("w");
  SetVerbosityLevel(Verbosity::Off);
  EXPECT_EQ(GetVerbosityLevel(), Verbosity::Off);
  Error("e");
  if (kConsoleFollowsRedirection) {
    EXPECT_EQ(output.Text(), "trace t\r\ndebug d\r\nwarning w\r\n");
  }
}

TEST_F(Facade, OutputFileMovesFromFileToFile) {
  TemporaryDirectory folder;
  const std::string first = folder.File("first.log");
  const std::string second = folder.File("second.log");
  WriteFile(first, "earlier run\r\n");
  StdoutCapture output;
  SetPattern("%v");

  EXPECT_TRUE(SetOutputFile(first.c_str(), false));
  Info("one");
  EXPECT_TRUE(SetOutputFile(second.c_str(), false));
  Info("two");
  Flush();
  EXPECT_EQ(ReadFile(first), "one\r\n");
  EXPECT_EQ(ReadFile(second), "two\r\n");

  // A refused file ends the file output; the console goes on.
  EXPECT_FALSE(SetOutputFile(folder.File("missing/third.log").c_str(), false));
  Info("three");
  Flush();
  EXPECT_EQ(ReadFile(second), "two\r\n");
  if (kConsoleFollowsRedirection) {
    EXPECT_EQ(output.Text(), "one\r\ntwo\r\nthree\r\n");
  }
}

// Asking for the console as well never duplicates console lines.
TEST_F(Facade, OutputFileWithConsoleKeepsOneConsoleSink) {
  TemporaryDirectory folder;
  const std::string file = folder.File("run.log");
  StdoutCapture output;
  SetPattern("%v");
  for (int call = 0; call < 3; ++call) {
    EXPECT_TRUE(SetOutputFile(file.c_str(), true));
    Info("record");
  }
  Flush();
  EXPECT_EQ(CountOf(output.Text(), "record"), 3);
  EXPECT_EQ(ReadFile(file), "record\r\n");
}

}  // namespace
}  // namespace qel::Log
