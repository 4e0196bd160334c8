// qel info: what the library knows about the tool's own process.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "qel/process/process_info.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace qel {
namespace {

// "label:   value" lines by label.
std::map<std::string, std::string> Fields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

std::uint64_t Number(const std::string& text) { return std::stoull(text); }

// A path as the tool prints it: UTF-8 on Windows, its bytes on Linux.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

constexpr char kSeparator = std::filesystem::path::preferred_separator;

TEST(QelInfo, ReportsTheToolsOwnProcess) {
  const testing::ToolResult run = testing::RunTool({"info"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto fields = Fields(run.out);

  const std::filesystem::path tool = std::filesystem::canonical(testing::ToolPath());
  EXPECT_EQ(fields["executable"], Utf8(tool));
  EXPECT_EQ(fields["folder"], Utf8(tool.parent_path()) + kSeparator);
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

#if defined(_WIN32)
// A copy of the tool in a folder named beyond the ANSI code page prints the
// names in UTF-8, as it prints everything: the system keeps them in UTF-16.
TEST(QelInfo, PrintsTheExecutablesNamesInUtf8) {
  const testing::TemporaryDirectory root;
  const std::filesystem::path folder =
      std::filesystem::canonical(root.Path()) / u8"scans-\u70b9\u4e91-caf\u00e9";
  std::filesystem::create_directory(folder);
  const std::filesystem::path tool = folder / u8"qel-\u0434\u0430.exe";
  testing::CopyProgram(testing::ToolPath(), tool);
  const testing::ToolResult run = testing::RunToolAt(tool, {"info"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto fields = Fields(run.out);
  EXPECT_EQ(fields["executable"], Utf8(tool));
  EXPECT_EQ(fields["folder"], Utf8(folder) + "\\");
  EXPECT_EQ(fields["base name"], "qel-\xD0\xB4\xD0\xB0");
}
#else
// A copy of the tool in a folder whose name is not UTF-8 prints the names
// as their bytes, whatever the locale, so that they can be used as they are.
TEST(QelInfo, PrintsTheExecutablesNamesAsTheirBytes) {
  const testing::TemporaryDirectory root;
  const std::filesystem::path folder =
      std::filesystem::canonical(root.Path()) / "scans-\xff\xfe-caf\xc3\xa9";  // not UTF-8, then UTF-8
  std::filesystem::create_directory(folder);
  const std::filesystem::path tool = folder / "qel-\x80.bin";
  std::filesystem::copy_file(testing::ToolPath(), tool);
  for (const char* locale : {"LC_ALL=C", "LC_ALL=en_US.UTF-8"}) {
    SCOPED_TRACE(locale);
    const testing::ToolResult run = testing::RunToolAt(tool, {"info"}, {}, {locale});
    ASSERT_EQ(run.status, 0) << run.err;
    auto fields = Fields(run.out);
    EXPECT_EQ(fields["executable"], tool.native());
    EXPECT_EQ(fields["folder"], folder.native() + "/");
    EXPECT_EQ(fields["base name"], "qel-\x80");
  }
}
#endif

}  // namespace
}  // namespace qel
