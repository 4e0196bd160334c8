#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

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

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// A task calls std::exit(3) while others take the library-wide mutex: a
// global task, or one of a task group that the program keeps in a static
// object. The group's destructor then runs inside that task and cannot wait
// for it; the process still ends, with status 3, the unload marker written
// and what the task printed written out.
TEST(GlobalTasksAtExit, ExitFromInsideATaskEndsTheProcessWithItsStatus) {
  constexpr int kRuns = 3;
  for (const char* mode : {"task", "group"}) {
    for (int run = 0; run < kRuns; ++run) {
      const qel::testing::TemporaryDirectory root;
      const std::filesystem::path program = root.Path() / "Exiter";
      qel::testing::CopyProgram(QEL_EXIT_PROGRAM, program);
      const qel::testing::ProgramRun result = qel::testing::RunProgram(program, {mode, "--ReportId=17"});
      EXPECT_EQ(result.exitCode, 3) << mode << ": -1 is the end by a signal, SIGALRM when it hung";
      EXPECT_EQ(result.lines, std::vector<std::string>{"exiting"}) << mode;
      EXPECT_EQ(ReadFile(root.Path() / "Exiter_17_QelBaseUnLoadOk.txt"), "QelBase Unload Ok!") << mode;
    }
  }
}

}  // namespace
