#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "qel/process/process_test_support.h"

namespace {

// The process leaves main while 64 global tasks take the library-wide mutex
// over and over; whatever the interleaving, it ends normally. Several runs,
// because a mutex destroyed too early hangs or aborts most runs, not all.
TEST(GlobalTasksAtExit, ProcessEndsNormallyWhileTasksUseTheLibraryMutex) {
  constexpr int kRuns = 20;
  constexpr int kAtOnce = 4;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<std::future<qel::testing::ProgramRun>> runs;
    for (int run = 0; run < kAtOnce; ++run)
      runs.push_back(std::async(std::launch::async, [] { return qel::testing::RunProgram(QEL_EXIT_PROGRAM, {}); }));
    for (auto& run : runs) {
      const qel::testing::ProgramRun result = run.get();
      EXPECT_EQ(result.exitCode, 0) << "-1: ended by a signal, SIGALRM when it hung";
      EXPECT_EQ(result.lines, std::vector<std::string>{"exiting"});
    }
  }
}

}  // namespace
