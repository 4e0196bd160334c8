#include "qel/multithread/task_scheduler.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "qel/multithread/global_task_group_internal.h"
#include "qel/multithread/left_at_process_end_internal.h"
#include "qel/multithread/parallel_for_each.h"
#include "qel/process/library_objects_internal.h"

namespace qel::Multithread::TBBHelper {

namespace {

// Members in this order: destroying the state releases the handle first,
// then lifts the limit.
struct SchedulerState {
  std::unique_ptr<tbb::global_control> limit;
  unsigned limitValue = 0;  // the value `limit` holds
  tbb::task_scheduler_handle handle;
};

QEL_LIBRARY_OBJECT(TaskScheduler) Multithread::detail::LeftAtProcessEnd<SchedulerState> g_schedulerState;

bool g_blockingTerminate = true;

// The global task group's arena (as every StandaloneTaskGroup's) takes the
// limit in force as its size, and oneTBB numbers an arena's slots with 16
// bits: a larger arena corrupts its memory when it ends. Its bookkeeping
// for the workers a limit lets exist also grows with the limit (16 GB for
// one of INT_MAX), before any thread is made.
constexpr unsigned kMaxThreadCount = std::numeric_limits<std::uint16_t>::max();

// 0 counts as 1; a count above what an arena can hold as the largest.
unsigned ThreadLimit(unsigned count) { return std::clamp(count, 1u, kMaxThreadCount); }

std::unique_ptr<tbb::global_control> MakeLimit(unsigned count) {
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, count);
}

}  // namespace

void CreateTBBScheduler(unsigned count) {
  if (g_schedulerState) return;
  auto state = std::make_unique<SchedulerState>();
  state->limitValue = ThreadLimit(count);
  state->limit = MakeLimit(state->limitValue);
  state->handle = tbb::task_scheduler_handle(tbb::attach{});
  g_schedulerState = std::move(state);
  detail::CreateGlobalTaskGroup();
}

void DeleteTBBScheduler() noexcept {
  detail::DestroyGlobalTaskGroup();
  g_schedulerState.reset();
}

void SetThreadCount(unsigned count) {
  const unsigned threads = ThreadLimit(count);
  if (!g_schedulerState) {
    CreateTBBScheduler(threads);
    return;
  }
  // Compared with the library's own limit, not the one in force: a lower
  // limit of other code may hide it now and be lifted later.
  if (threads == g_schedulerState->limitValue) return;
  // While both controls live the lower limit holds, so the limit never
  // rises above either value on the way.
  std::unique_ptr<tbb::global_control> previous = std::exchange(g_schedulerState->limit, MakeLimit(threads));
  g_schedulerState->limitValue = threads;
  previous.reset();
}

unsigned GetThreadCount() noexcept {
  // Another module's control may hold any size_t.
  return static_cast<unsigned>(std::min<std::size_t>(
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), kMaxThreadCount));
}

unsigned GetMaxThreadCount() noexcept { return GetThreadCount() + 1; }

unsigned EstimateNbThreadsAvailable() {
  const int machineThreads = tbb::info::default_concurrency();
  std::mutex mutex;
  unsigned best = 0;
  std::atomic<unsigned> inFlight{0};
  // Each iteration that starts before the first sleeper wakes joins the
  // count; the later ones find a value recorded and return at once. The
  // short second sleep keeps the count up while the others record.
  ParallelForEach(
      tbb::blocked_range<IntegralIteratorAdaptor<int>>(IntegralIteratorAdaptor<int>(0),
                                                       IntegralIteratorAdaptor<int>(2 * machineThreads + 1), 1),
      [&](int) {
        {
          std::scoped_lock lock(mutex);
          if (best != 0) return;
        }
        inFlight.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        {
          std::scoped_lock lock(mutex);
          best = std::max(best, inFlight.load());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        inFlight.fetch_sub(1);
      });
  return std::max(best, 1u);
}

void SetBlockingTerminate(bool blocking) noexcept { g_blockingTerminate = blocking; }

}  // namespace qel::Multithread::TBBHelper

namespace qel::Multithread {

void SetBlockingTerminate(bool blocking) noexcept { TBBHelper::SetBlockingTerminate(blocking); }

}  // namespace qel::Multithread
