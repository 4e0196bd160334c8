// ProgramExec on any system, with the test program as the child.
#include "qel/io/process/program_exec.h"

#include <gtest/gtest.h>

#include "qel/io/process/program_exec_test_support.h"

namespace qel::IO {
namespace {

TEST(ProgramExecTest, TheCaptureLimitKeepsTheStartAndReadsTheRest) {
  struct Case {
    std::size_t limit;
    std::size_t kept;
    bool truncated;
  };
  const Case cases[] = {{0, 0, true}, {1000, 1000, true}, {300000, 300000, false}, {400000, 300000, false}};
  for (const Case& c : cases) {
    ProgramExecOptions options;
    options.captureLimit = c.limit;
    const ProgramExecResult run =
        ProgramExec(QEL_PROGRAM_EXEC_TEST_PROGRAM, {"repeat", "300000", "a", "error", "err"}, options);
    EXPECT_EQ(run.end, EProgramEnd::Exited) << c.limit;
    EXPECT_EQ(run.output, String(c.kept, 'a')) << c.limit;
    EXPECT_EQ(run.outputTruncated, c.truncated) << c.limit;
    EXPECT_EQ(run.error, String("err").substr(0, c.limit)) << c.limit;
    EXPECT_EQ(run.errorTruncated, c.limit < 3) << c.limit;
  }
}

}  // namespace
}  // namespace qel::IO
