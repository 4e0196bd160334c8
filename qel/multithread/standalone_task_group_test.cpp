#include "qel/multithread/standalone_task_group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qel/multithread/thread_name.h"

namespace {

using qel::Multithread::GetCurrentThreadName;
using qel::Multithread::TBBHelper::StandaloneTaskGroup;
using Status = tbb::task_group_status;
using Clock = std::chrono::steady_clock;

// Slots count from 0 but names from 1, and the star takes the padding width from the arguments:
// slot 2 of 12 with width 2 gives 03/12.
std::string ExpectedWorkerName(int slot, int slots, int width) {
  char name[64];
  std::snprintf(name, sizeof name, "TBB worker thread %0*d/%d", width, slot + 1, slots);
  return name;
}

TEST(StandaloneTaskGroup, WorkersAreNamedAfterTheirSlotsAndTheWaiterKeepsItsName) {
  struct Case {
    int slots;
    int width;
    const char* thirdSlotName;
  };
  for (const Case& c : {Case{4, 1, "TBB worker thread 3/4"}, Case{12, 2, "TBB worker thread 03/12"}}) {
    SCOPED_TRACE(c.slots);
    // The arena takes the limit in force; the limit counts this thread too,
    // so at most slots - 1 workers come.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, c.slots);
    qel::Multithread::SetCurrentThreadName("application main");
    const std::thread::id application = std::this_thread::get_id();
    const int workers = c.slots - 1;

    struct Sighting {
      std::thread::id thread;
      int slot;
      std::string name;
    };
    std::mutex mutex;
    std::vector<Sighting> sightings;
    std::atomic<int> arrived{0};
    // The deadline ends both spin loops when fewer workers come than expected, so the test then
    // fails in its checks instead of hanging.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Made after the limit, since the arena takes its size at construction, and after the locals
    // its tasks refer to, so that its destructor waits for the tasks before those locals go.
    StandaloneTaskGroup group;
    // Each task holds its thread until all have arrived, so that they run on
    // as many threads at once as the arena allows.
    for (int task = 0; task < workers; ++task) {
      group.Run([&] {
        ++arrived;
        while (arrived < workers && Clock::now() < deadline) std::this_thread::yield();
        std::scoped_lock lock(mutex);
        sightings.push_back({std::this_thread::get_id(), tbb::this_task_arena::current_thread_index(),
                             std::string(GetCurrentThreadName())});
      });
    }
    // Joining before the workers gathered would let this thread take a task.
    while (arrived < workers && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(group.Wait(), Status::complete);
    EXPECT_EQ(GetCurrentThreadName(), "application main");

    ASSERT_EQ(sightings.size(), static_cast<std::size_t>(workers));
    std::set<std::string> workerNames;
    for (const Sighting& sighting : sightings) {
      // This thread can pick up a task inside Wait if the deadline passed first. It adds no worker
      // name, so the count check after the loop then fails.
      if (sighting.thread == application) {
        EXPECT_EQ(sighting.name, "application main");
        continue;
      }
      EXPECT_EQ(sighting.name, ExpectedWorkerName(sighting.slot, c.slots, c.width));
      // The arena has one slot more than there are workers, so slot 2 may have stayed empty; the
      // literal is compared only if that slot was seen.
      if (sighting.slot == 2) {
        EXPECT_EQ(sighting.name, c.thirdSlotName);
      }
      workerNames.insert(sighting.name);
    }
    EXPECT_EQ(workerNames.size(), static_cast<std::size_t>(workers)) << "every task ran on a worker of its own";
  }
}

// oneTBB writes a warning to standard error when an arena asks for more
// workers than the limit lets exist. It warns once for each limit in a
// process, so the limits are tried in a process of their own, each after a
// different one.
TEST(StandaloneTaskGroup, TakesTheLimitInForceAsItsSizeWithoutAWarning) {
  const int machine = tbb::info::default_concurrency();
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(
      {
        bool sized = true;
        for (const int threads : {1, 2, 3, std::max(machine - 1, 1), machine, machine + 1, 300}) {
          const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
          const auto inForce = static_cast<int>(
              tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
          StandaloneTaskGroup group;
          std::atomic<int> size{0};
          group.Run([&] { size = tbb::this_task_arena::max_concurrency(); });
          sized = sized && group.Wait() == Status::complete && size == inForce;
        }
        std::_Exit(sized ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("TBB Warning")));
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(StandaloneTaskGroup, WaitCoversNestedTasksAndCanBeRepeated) {
  StandaloneTaskGroup group;
  std::atomic<int> done{0};
  for (int outer = 0; outer < 8; ++outer) {
    group.Run([&] {
      for (int inner = 0; inner < 8; ++inner) {
        group.Run([&] {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          ++done;
        });
      }
      ++done;
    });
  }
  EXPECT_EQ(group.Wait(), Status::complete);
  // Each of the 8 outer tasks counts itself and starts 8 inner ones that count too, 9 together, so
  // 72 are expected.
  EXPECT_EQ(done.load(), 8 * 9);
  EXPECT_EQ(group.Wait(), Status::complete);
}

TEST(StandaloneTaskGroup, TaskExceptionReachesWaitAndTheGroupRunsNewTasks) {
  StandaloneTaskGroup group;
  group.Run([] { throw std::runtime_error("scan unreadable"); });
  try {
    (void)group.Wait();
    ADD_FAILURE() << "Wait returned normally";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "scan unreadable");
  }
  // The throw cancelled the group and Wait reset it on its way out; without the reset the ten
  // tasks below would be skipped.
  EXPECT_FALSE(group.IsCanceling());
  std::atomic<int> done{0};
  for (int task = 0; task < 10; ++task) group.Run([&] { ++done; });
  EXPECT_EQ(group.Wait(), Status::complete);
  EXPECT_EQ(done.load(), 10);
}

TEST(StandaloneTaskGroup, CancellationShowsUntilWaitReportsIt) {
  StandaloneTaskGroup group;
  std::atomic<bool> sawCanceling{false};
  group.Run([&] {
    tbb::task::current_context()->cancel_group_execution();
    // Asked inside the task, because Wait resets the group before it returns and the request could
    // no longer be seen outside.
    sawCanceling = group.IsCanceling();
  });
  EXPECT_EQ(group.Wait(), Status::canceled);
  EXPECT_TRUE(sawCanceling);
  EXPECT_FALSE(group.IsCanceling());
}

TEST(StandaloneTaskGroup, DestructorWaitsAndSwallowsAnUncollectedException) {
  std::atomic<int> done{0};
  {
    StandaloneTaskGroup group;
    for (int task = 0; task < 20; ++task) {
      group.Run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
      });
    }
  }
  // No Wait was called: the destructor at the end of the block finished all 20 tasks.
  EXPECT_EQ(done.load(), 20);
  // An exception escaping the destructor would end the process.
  StandaloneTaskGroup group;
  group.Run([] { throw std::runtime_error("never collected"); });
}

}  // namespace
