#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/process/process_test_support.h"

namespace {

// A static object of the program makes, queries and lists toggles in its
// destructor, after the toggles that main made are gone.
TEST(TogglesAtExit, ServiceOutlivesTheProgramsStaticObjects) {
  const qel::testing::ProgramRun run = qel::testing::RunProgram(QEL_TOGGLES_AT_EXIT_PROGRAM, {"MadeAtExit"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, std::vector<std::string>{"made at exit: on, listed: MadeAtExit"});
}

}  // namespace
