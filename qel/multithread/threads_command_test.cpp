// qel threads, run as a user runs it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "qel/multithread/logical_cpu_count.h"
#include "tests/support/tool_runner.h"

namespace {

struct ToolRun {
  int exitCode = -1;
  std::map<std::string, std::string> fields;  // "label:  value" lines
};

// Passes `arguments` as a single argument and parses only standard output, so text on the error
// stream never shows up in `fields`. The line "thread limit:  2" becomes the key "thread limit"
// with the value "2"; a repeated label keeps its last value.
ToolRun RunThreadsCommand(const std::string& arguments) {
  const qel::testing::ToolResult result = qel::testing::RunTool({"threads", arguments});
  ToolRun run;
  run.exitCode = result.status;
  std::istringstream lines(result.out);
  for (std::string text; std::getline(lines, text);) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    // The search gives npos when only spaces or nothing follow the colon, and substr would throw
    // on that position, so such a label gets an empty value.
    const std::size_t value = text.find_first_not_of(' ', colon + 1);
    run.fields[text.substr(0, colon)] = value == std::string::npos ? "" : text.substr(value);
  }
  return run;
}

TEST(ThreadsCommand, PrintsTheCountsUnderTheLimitGiven) {
  const ToolRun run = RunThreadsCommand("--limit=2");
  // Stops the test here on failure, since `at` below throws for a label that was not printed.
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.fields.at("logical CPUs"), std::to_string(qel::Multithread::GetLogicalCPUCount()));
  EXPECT_EQ(run.fields.at("thread limit"), "2");
  // A measured count that varies with the machine's load, so only its range can be checked.
  const int freeThreads = std::stoi(run.fields.at("free threads"));
  EXPECT_GE(freeThreads, 1);
  EXPECT_LE(freeThreads, 2);
}

// Under any limit, low, at the CPU count, above it or above the largest
// arena oneTBB runs (taken as that), the tool prints no warning of oneTBB
// and ends normally.
TEST(ThreadsCommand, AnyLimitRunsWithoutAWarning) {
  const unsigned cpus = qel::Multithread::GetLogicalCPUCount();
  const struct {
    unsigned long long given;
    unsigned long long inForce;
  } cases[] = {{1, 1},       {2, 2},         {3, 3},         {cpus, cpus},
               {cpus + 1, cpus + 1}, {300, 300}, {100000, 65535}, {4294967295, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const qel::testing::ToolResult result = qel::testing::RunTool({"threads", "--limit", std::to_string(c.given)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The closing newline makes the whole number match: without it, an expected 1 would also be
    // found in "16".
    EXPECT_NE(result.out.find("thread limit:  " + std::to_string(c.inForce) + "\n"), std::string::npos)
        << result.out;
  }
}

TEST(ThreadsCommand, RefusesALimitThatIsNoPositiveNumber) {
  for (const char* arguments : {"--limit=0", "--limit=x", "--limit=3x", "--limit=-1", "operand"}) {
    SCOPED_TRACE(arguments);
    const ToolRun run = RunThreadsCommand(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.fields.empty());
  }
}

}  // namespace
