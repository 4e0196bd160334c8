/*
 * Tests the parallel loop over integers and pointers: positions are visited once, an exception of
 * the body comes back to the caller, and cancelling the surrounding task group makes the loop
 * throw instead of returning. Bodies run concurrently, so what they count is kept in atomics.
 */
#include "qel/multithread/parallel_for_each.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "qel/multithread/standalone_task_group.h"

namespace {

using qel::Exception::E_TbbTasksCancelled;
using qel::Multithread::TBBHelper::IntegralIteratorAdaptor;
using qel::Multithread::TBBHelper::ParallelForEach;
using qel::Multithread::TBBHelper::StandaloneTaskGroup;
using Range = tbb::blocked_range<IntegralIteratorAdaptor<int>>;

Range Integers(int begin, int end, std::size_t grain = 1) {
  return Range(IntegralIteratorAdaptor<int>(begin), IntegralIteratorAdaptor<int>(end), grain);
}

TEST(ParallelForEach, VisitsEveryIntegerOnce) {
  struct Case {
    int begin;
    int end;
    std::size_t grain;
  };
  // Besides a large range, the cases cover a negative start, a single element and an empty range;
  // from 7 to 7 no body runs.
  for (const Case& c : {Case{0, 100000, 1}, Case{-1000, 1000, 64}, Case{5, 6, 1}, Case{7, 7, 1}}) {
    SCOPED_TRACE(c.begin);
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(c.end - c.begin));
    ParallelForEach(Integers(c.begin, c.end, c.grain), [&](int value) {
      ASSERT_GE(value, c.begin);
      ASSERT_LT(value, c.end);
      // Subtracting begin gives an index from zero: in the second case -1000 lands in slot 0 and
      // 999 in slot 1999.
      ++visits[static_cast<std::size_t>(value - c.begin)];
    });
    for (const std::atomic<int>& count : visits) ASSERT_EQ(count.load(), 1);
  }
}

TEST(ParallelForEach, WorksOverPointers) {
  std::vector<int> values(5000, 1);
  std::atomic<long> sum{0};
  ParallelForEach(tbb::blocked_range<const int*>(values.data(), values.data() + values.size()),
                  [&](int value) { sum += value; });
  EXPECT_EQ(sum.load(), 5000);
}

TEST(ParallelForEach, ExceptionOfTheBodyReachesTheCaller) {
  EXPECT_THROW(ParallelForEach(Integers(0, 10000),
                               [](int value) {
                                 if (value == 1234) throw std::invalid_argument("bad point");
                               }),
               std::invalid_argument);
}

// Inside a task of a group: left alone the loop returns normally; when the
// group is cancelled while the loop runs, it stops early and throws.
TEST(ParallelForEach, ThrowsWhenTheCallingTaskGroupIsCancelled) {
  constexpr int kCount = 1000000;
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    StandaloneTaskGroup group;
    std::atomic<int> visited{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> threwCancelled{false};
    group.Run([&] {
      // Taken before the loop starts, because inside the body the current context is the loop's
      // own, and cancelling that would leave the group running.
      tbb::task_group_context* groupContext = tbb::task::current_context();
      // The exception is caught within the task, so the canceled status that Wait returns comes
      // from the explicit cancellation alone.
      try {
        ParallelForEach(Integers(0, kCount), [&](int) {
          // fetch_add returns the old value, so exactly one call, the 101st, sees 100 and cancels.
          if (visited.fetch_add(1) == 100 && cancel) groupContext->cancel_group_execution();
        });
        returned = true;
      } catch (const E_TbbTasksCancelled&) {
        threwCancelled = true;
      }
    });
    EXPECT_EQ(group.Wait(), cancel ? tbb::task_group_status::canceled : tbb::task_group_status::complete);
    EXPECT_EQ(returned.load(), !cancel);
    EXPECT_EQ(threwCancelled.load(), cancel);
    if (cancel) {
      // Sub-ranges already running may still finish, so the exact count varies; it must only fall
      // short of the full million.
      EXPECT_LT(visited.load(), kCount);
    } else {
      EXPECT_EQ(visited.load(), kCount);
    }
  }
}

}  // namespace
