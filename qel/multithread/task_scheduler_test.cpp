#include "qel/multithread/task_scheduler.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <stdexcept>
#include <thread>

#include "qel/memory/exceptions.h"
#include "qel/multithread/global_tasks.h"

namespace {

using namespace qel::Multithread::TBBHelper;

unsigned MachineDefault() { return static_cast<unsigned>(tbb::info::default_concurrency()); }

// Every test leaves the process as it found it: no scheduler, no limit.
class TaskScheduler : public ::testing::Test {
 protected:
  void TearDown() override {
    DeleteTBBScheduler();
    EXPECT_EQ(GetThreadCount(), MachineDefault());
  }
};

TEST_F(TaskScheduler, ZeroThreadsMeanOne) {
  SetThreadCount(0);
  EXPECT_EQ(GetThreadCount(), 1u);
  EXPECT_EQ(GetMaxThreadCount(), 2u);
  EXPECT_EQ(EstimateNbThreadsAvailable(), 1u);
  DeleteTBBScheduler();
  CreateTBBScheduler(0);
  EXPECT_EQ(GetThreadCount(), 1u);
}

TEST_F(TaskScheduler, CreateOnceThenSetThreadCountChangesTheLimit) {
  DeleteTBBScheduler();  // nothing to delete yet
  EXPECT_EQ(GetThreadCount(), MachineDefault());
  CreateTBBScheduler(3);
  // The state exists already, so this call returns early and the limit stays 3.
  CreateTBBScheduler(5);
  EXPECT_EQ(GetThreadCount(), 3u);
  // From 3 the limit goes up to 5, down to 2, stays there for the repeated 2, which returns early,
  // and goes up to 7.
  for (unsigned count : {5u, 2u, 2u, 7u}) {
    SetThreadCount(count);
    EXPECT_EQ(GetThreadCount(), count);
    EXPECT_EQ(GetMaxThreadCount(), count + 1);
  }
  DeleteTBBScheduler();
  EXPECT_EQ(GetThreadCount(), MachineDefault());
  CreateTBBScheduler(4);
  EXPECT_EQ(GetThreadCount(), 4u);
}

// A lower limit of other code hides the library's while it lives; a new
// count equal to that lower value must still become the library's own.
TEST_F(TaskScheduler, SetThreadCountSetsTheLibraryLimitUnderALowerForeignOne) {
  CreateTBBScheduler(4);
  {
    tbb::global_control foreign(tbb::global_control::max_allowed_parallelism, 2);
    EXPECT_EQ(GetThreadCount(), 2u);
    // The limit in force is 2 already, but the library's own is 4 and gets replaced; skipping the
    // call would bring 4 back once `foreign` ends.
    SetThreadCount(2);
  }
  EXPECT_EQ(GetThreadCount(), 2u);
}

// oneTBB runs no arena of more than 65,535 slots, and arenas are sized from
// GetThreadCount: a limit above that reads as 65,535, never as its low 32
// bits (here 2); SetThreadCount takes a larger count as 65,535, and the
// global task group made under it ends cleanly. Once oneTBB's scheduler
// exists it bounds the limit itself, so each case runs in a process of its
// own that has not used oneTBB yet.
TEST_F(TaskScheduler, LimitsAboveTheLargestArenaReadAsIt) {
  constexpr unsigned kLargestArena = 65535;
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(
      {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, (std::size_t{1} << 32) + 2);
        const bool clamped = GetThreadCount() == kLargestArena && GetMaxThreadCount() == kLargestArena + 1;
        std::_Exit(clamped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        SetThreadCount(100000);
        const bool clamped = GetThreadCount() == kLargestArena;
        DeleteTBBScheduler();
        std::_Exit(clamped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(TaskScheduler, EstimateStaysWithinTheLimit) {
  SetThreadCount(3);
  const unsigned available = EstimateNbThreadsAvailable();
  EXPECT_GE(available, 1u);
  EXPECT_LE(available, 3u);
}

TEST_F(TaskScheduler, GlobalTasksWithoutSchedulerNeverRun) {
  std::atomic<bool> ran{false};
  SubmitGlobalTask([&] { ran = true; });
  WaitGlobalTBBGroup();
  // A task submitted before the group exists must not be kept and started later, so the flag is
  // read only after a scheduler has come and gone.
  CreateTBBScheduler(2);
  WaitGlobalTBBGroup();
  DeleteTBBScheduler();
  SubmitGlobalTask([&] { ran = true; });
  WaitGlobalTBBGroup();
  EXPECT_FALSE(ran);
}

TEST_F(TaskScheduler, GlobalTaskFailuresAreSwallowed) {
  CreateTBBScheduler(4);
  SubmitGlobalTask([] { throw std::runtime_error("lost on purpose"); });
  SubmitGlobalTask([] { throw qel::Exception::E_StopParallelLoop(); });
  SubmitGlobalTask([] { throw qel::Exception::E_TbbTasksCancelled(); });
  SubmitGlobalTask(std::function<void()>());
  WaitGlobalTBBGroup();
  std::atomic<int> done{0};
  // A failure that left the group cancelled would make tasks go missing from this count of 100.
  for (int task = 0; task < 100; ++task) SubmitGlobalTask([&] { ++done; });
  WaitGlobalTBBGroup();
  EXPECT_EQ(done.load(), 100);
}

TEST_F(TaskScheduler, DeleteWaitsForTheGlobalTasks) {
  CreateTBBScheduler(4);
  std::atomic<int> done{0};
  for (int task = 0; task < 40; ++task) {
    SubmitGlobalTask([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++done;
    });
  }
  DeleteTBBScheduler();
  EXPECT_EQ(done.load(), 40);
}

TEST_F(TaskScheduler, CancelledGlobalGroupDropsTasksUntilTheWait) {
  CreateTBBScheduler(2);
  std::atomic<bool> cancelled{false};
  SubmitGlobalTask([&] {
    tbb::task::current_context()->cancel_group_execution();
    // Set after the cancellation call, so that once the loop below ends the group is already
    // cancelled when the next task is submitted.
    cancelled = true;
  });
  while (!cancelled) std::this_thread::yield();
  std::atomic<int> ran{0};
  SubmitGlobalTask([&] { ran += 1; });
  WaitGlobalTBBGroup();
  EXPECT_EQ(ran.load(), 0);
  SubmitGlobalTask([&] { ran += 10; });
  WaitGlobalTBBGroup();
  // The two tasks add 1 and 10, so a total of 11 would show that the dropped task ran late.
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
