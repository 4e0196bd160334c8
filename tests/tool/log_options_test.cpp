// The qel tool's --verbosity and --log-file options, run on the built tool.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qel/log/log_test_support.h"
#include "tests/support/tool_runner.h"

namespace qel::Log {
namespace {

using namespace qel::Log::testing;  // the shared helpers of these tests

using ToolRun = qel::testing::ToolResult;

// Runs `qel arguments` (words separated by blanks) in `folder`.
ToolRun RunTool(const TemporaryFolder& folder, const std::string& arguments) {
  std::vector<std::string> words;
  std::istringstream split(arguments);
  for (std::string word; split >> word;) words.push_back(word);
  return qel::testing::RunTool(words, {}, {}, folder.Path());
}

TEST(ToolLogOptions, LogFileAndVerbosity) {
  const struct {
    const char* arguments;
    const char* file;
    bool debugRecords;
  } kCases[] = {
      {"info --verbosity debug --log-file run.log", "run.log", true},  // relative to the current folder
      {"info --log-file=sub/run.log --verbosity=TRACE", "sub/run.log", true},
      {"info --verbosity 3 --log-file run.log", "run.log", false},
  };
  for (const auto& each : kCases) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder.Path() / "sub");
    const ToolRun run = RunTool(folder, each.arguments);
    EXPECT_EQ(run.status, 0) << each.arguments << ": " << run.err;
    const std::string log = ReadFile(folder.Path() / each.file);
    const int expected = each.debugRecords ? 1 : 0;
    EXPECT_EQ(CountOf(log, "] [debug] qel info: started with 0 operand(s)\r\n"), expected) << each.arguments;
    EXPECT_EQ(CountOf(log, "] [debug] qel info: finished with exit status 0\r\n"), expected) << each.arguments;
    // The console gets the same records.
    EXPECT_EQ(CountOf(run.out, "] [debug] qel info: finished"), expected) << each.arguments;
  }
}

TEST(ToolLogOptions, RefusedValuesAreUsageErrors) {
  const struct {
    const char* arguments;
    const char* message;
  } kCases[] = {
      {"info --verbosity loud", "unknown verbosity 'loud'"},
      {"info --verbosity 6", "unknown verbosity '6'"},
      {"info --log-file missing/run.log", "cannot log to 'missing/run.log'"},
      {"info --log-file .", "cannot log to '.'"},
  };
  for (const auto& each : kCases) {
    TemporaryFolder folder;
    const ToolRun run = RunTool(folder, each.arguments);
    EXPECT_EQ(run.status, 2) << each.arguments;
    EXPECT_EQ(CountOf(run.err, each.message), 1) << each.arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << each.arguments;
  }
}

}  // namespace
}  // namespace qel::Log
