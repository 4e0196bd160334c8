// The qel tool's --verbosity and --log-file options, run on the built tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace {

using qel::testing::TemporaryDirectory;
using qel::testing::ToolResult;

// Runs `qel arguments` (words separated by blanks) in `folder`.
ToolResult RunTool(const TemporaryDirectory& folder, const std::string& arguments) {
  std::vector<std::string> words;
  std::istringstream split(arguments);
  for (std::string word; split >> word;) words.push_back(word);
  return qel::testing::RunTool(words, {}, {}, folder.Path());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int CountOf(std::string_view text, std::string_view needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(ToolLogOptions, LogFileAndVerbosity) {
  const struct {
    const char* arguments;
    const char* file;
    bool debugRecords;
  } kCases[] = {
      {"info --verbosity debug --log-file run.log", "run.log", true},  // relative to the current folder
      {"info --log-file=sub/run.log --verbosity=TRACE", "sub/run.log", true},
      {"--verbosity debug --log-file run.log info", "run.log", true},  // before the command
      {"info --verbosity 3 --log-file run.log", "run.log", false},
  };
  for (const auto& each : kCases) {
    TemporaryDirectory folder;
    std::filesystem::create_directory(folder.Path() / "sub");
    const ToolResult run = RunTool(folder, each.arguments);
    EXPECT_EQ(run.status, 0) << each.arguments << ": " << run.err;
    const std::string log = ReadFile(folder.Path() / each.file);
    const int expected = each.debugRecords ? 1 : 0;
    EXPECT_EQ(CountOf(log, "] [debug] qel info: started\r\n"), expected) << each.arguments;
    EXPECT_EQ(CountOf(log, "] [debug] qel info: finished with exit status 0\r\n"), expected) << each.arguments;
    // Standard error gets the same records; standard output only what the
    // command prints.
    EXPECT_EQ(CountOf(run.err, "] [debug] qel info: finished"), expected) << each.arguments;
    EXPECT_EQ(CountOf(run.out, "[debug]"), 0) << each.arguments;
  }
}

// A name beyond ASCII names that very file, or (on Windows, where the
// logger takes names in the ANSI code page) is refused when the code page
// has no form for it: before, "café.log" became "cafÃƒÂ©.log".
TEST(ToolLogOptions, ALogFileNameBeyondAsciiNamesThatFile) {
  for (const std::string name : {"caf\xC3\xA9.log", "\xE7\x82\xB9\xE4\xBA\x91.log"}) {
    SCOPED_TRACE(name);
    TemporaryDirectory folder;
    const ToolResult run = qel::testing::RunTool({"info", "--verbosity", "debug", "--log-file", name}, {}, {}, folder.Path());
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) made.push_back(entry.path().filename());
    if (run.status == 2) {
      EXPECT_NE(run.err.find("beyond the ANSI code page"), std::string::npos) << run.err;
      EXPECT_TRUE(made.empty());
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], std::filesystem::path(std::u8string(name.begin(), name.end())));
    EXPECT_EQ(CountOf(ReadFile(folder.Path() / made[0]), "qel info: started"), 1);
  }
}

// Log records never mix into data written to standard output.
TEST(ToolLogOptions, RecordsStayOffStandardOutput) {
  TemporaryDirectory folder;
  std::ofstream(folder.Path() / "empty");
  const ToolResult md5 = RunTool(folder, "md5 --verbosity trace empty");
  EXPECT_EQ(md5.status, 0) << md5.err;
  EXPECT_EQ(md5.out, "d41d8cd98f00b204e9800998ecf8427e  empty\n");
  EXPECT_NE(md5.err.find("[debug] qel md5: started"), std::string::npos) << md5.err;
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
    TemporaryDirectory folder;
    const ToolResult run = RunTool(folder, each.arguments);
    EXPECT_EQ(run.status, 2) << each.arguments;
    EXPECT_EQ(CountOf(run.err, each.message), 1) << each.arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << each.arguments;
  }
}

}  // namespace
