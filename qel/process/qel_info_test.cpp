#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "qel/process/process_info.h"
#include "qel/process/process_test_support.h"
#include "tests/support/tool_runner.h"

namespace qel {
namespace {

// "label:   value" lines by label.
std::map<std::string, std::string> Fields(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : lines) {
    // Only the first colon separates, so "compiler: GCC compiler version: 12.2.0" keeps its second
    // colon in the value.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

// A missing field arrives here as an empty string, on which stoull throws and so fails the test.
std::uint64_t Number(const std::string& text) { return std::stoull(text); }

// A path as the tool prints it: its bytes on Linux, UTF-8 on Windows.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(QelInfo, ReportsTheToolsOwnProcess) {
  const testing::ProgramRun run = testing::RunProgram(QEL_TOOL, {"info"});
  ASSERT_EQ(run.exitCode, 0);
  auto fields = Fields(run.lines);

  const std::filesystem::path tool = std::filesystem::canonical(QEL_TOOL);
  EXPECT_EQ(fields["executable"], Utf8(tool));
  EXPECT_EQ(fields["folder"], Utf8(tool.parent_path() / ""));
  EXPECT_EQ(fields["base name"], "qel");
  EXPECT_EQ(fields["process id"], std::to_string(run.processId));
  const std::string runId = fields["run id"];
  ASSERT_NE(runId.find('-'), std::string::npos) << runId;
  EXPECT_EQ(runId.substr(runId.find('-') + 1), std::to_string(run.processId));
  const String compiler = GetCompilerVersionInfo();
  EXPECT_EQ(fields["compiler"], std::string(compiler.begin(), compiler.end()));

  const std::uint64_t resident = Number(fields["process resident"]);
  EXPECT_GT(resident, 0u);
  EXPECT_GE(Number(fields["process peak"]) + 4 * 1024 * 1024, resident);
  const std::uint64_t total = Number(fields["system memory"]);
  EXPECT_GT(total, 0u);
  EXPECT_LE(Number(fields["system available"]), total);
  EXPECT_LE(Number(fields["system load"]), 100u);
}

// A copy of the tool in a folder whose name is not UTF-8 (Linux) or beyond
// the ANSI code page (Windows) prints the names as their bytes (UTF-8 on
// Windows), whatever the locale, so that they can be used as they are.
TEST(QelInfo, PrintsTheExecutablesNamesAsTheirBytes) {
  const testing::TemporaryDirectory root;
  constexpr bool kPathsAreBytes = std::filesystem::path::preferred_separator == '/';
  const std::filesystem::path folder =
      std::filesystem::canonical(root.Path()) /
      (kPathsAreBytes ? std::filesystem::path("scans-\xff\xfe-caf\xc3\xa9")  // not UTF-8, then UTF-8
                      : std::filesystem::path(u8"scans-caf\u00e9-\U0001F600"));
  std::filesystem::create_directory(folder);
  const std::filesystem::path tool =
      folder / (kPathsAreBytes ? std::filesystem::path("qel-\x80.bin") : std::filesystem::path(u8"qel-\u00e9.exe"));
  testing::CopyProgram(testing::ToolPath(), tool);
  for (const char* locale : {"LC_ALL=C", "LC_ALL=en_US.UTF-8"}) {
    SCOPED_TRACE(locale);
    const testing::ToolResult run = testing::RunToolAt(tool, {"info"}, {}, {locale});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    auto fields = Fields(lines);
    EXPECT_EQ(fields["executable"], Utf8(tool));
    EXPECT_EQ(fields["folder"], Utf8(folder / ""));
    EXPECT_EQ(fields["base name"], Utf8(tool.stem()));
  }
}

}  // namespace
}  // namespace qel
