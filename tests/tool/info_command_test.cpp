#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "qel/process/process_info.h"
#include "qel/process/process_test_support.h"

namespace qel {
namespace {

// "label:   value" lines by label.
std::map<std::string, std::string> Fields(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

std::uint64_t Number(const std::string& text) { return std::stoull(text); }

TEST(QelInfo, ReportsTheToolsOwnProcess) {
  const testing::ProgramRun run = testing::RunProgram(QEL_TOOL, {"info"});
  ASSERT_EQ(run.exitCode, 0);
  auto fields = Fields(run.lines);

  const std::filesystem::path tool = std::filesystem::canonical(QEL_TOOL);
  EXPECT_EQ(fields["executable"], tool.string());
  EXPECT_EQ(fields["folder"], tool.parent_path().string() + "/");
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

}  // namespace
}  // namespace qel
