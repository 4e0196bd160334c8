// The parallel loop and the global tasks against raw oneTBB: what a user
// would write without the library.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <vector>

#include "comparison.h"
#include "qel/multithread/global_tasks.h"
#include "qel/multithread/logical_cpu_count.h"
#include "qel/multithread/parallel_for_each.h"
#include "qel/multithread/task_scheduler.h"

namespace {

using qel::Multithread::TBBHelper::IntegralIteratorAdaptor;

constexpr int kLoopLength = 10'000'000;
constexpr int kTasks = 100'000;

// A light body: one multiply-add and a store per integer.
struct Scale {
  // Not owned: the vector must outlive the loop. Each index writes only its own element, so
  // threads can share the body without a lock.
  float* output;
  void operator()(int index) const { output[index] = static_cast<float>(index) * 0.5f + 1.0f; }
};

void LoopOurs(benchmark::State& state) {
  // Allocated and zeroed before timing, so the loop does not pay for the first touch of its pages.
  std::vector<float> output(kLoopLength);
  const Scale body{output.data()};
  for (auto _ : state) {
    qel::Multithread::TBBHelper::ParallelForEach(
        tbb::blocked_range<IntegralIteratorAdaptor<int>>(IntegralIteratorAdaptor<int>(0),
                                                         IntegralIteratorAdaptor<int>(kLoopLength)),
        body);
    // Makes the compiler treat the stored values as read, so the loop's writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLoopLength);
}

void LoopRaw(benchmark::State& state) {
  std::vector<float> output(kLoopLength);
  const Scale body{output.data()};
  for (auto _ : state) {
    // The library splits the range into parts and runs this lambda once per part; the plain inner
    // loop then goes through the integers.
    tbb::parallel_for(tbb::blocked_range<int>(0, kLoopLength), [&](const tbb::blocked_range<int>& part) {
      for (int index = part.begin(); index != part.end(); ++index) body(index);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLoopLength);
}

void TinyTask() {
  int value = 1;
  // Keeps the body from being optimised to nothing.
  benchmark::DoNotOptimize(value);
}

void GlobalTasksOurs(benchmark::State& state) {
  // Created before the timed loop and deleted after it, so starting and stopping the scheduler is
  // not measured.
  qel::Multithread::TBBHelper::CreateTBBScheduler(qel::Multithread::GetLogicalCPUCount());
  // Wrapped once here, so the conversion to std::function is not repeated for each submission.
  const std::function<void()> task = TinyTask;
  for (auto _ : state) {
    for (int submitted = 0; submitted < kTasks; ++submitted) qel::Multithread::TBBHelper::SubmitGlobalTask(task);
    qel::Multithread::TBBHelper::WaitGlobalTBBGroup();
  }
  qel::Multithread::TBBHelper::DeleteTBBScheduler();
  state.SetItemsProcessed(state.iterations() * kTasks);
}

void GlobalTasksRaw(benchmark::State& state) {
  tbb::task_group group;
  for (auto _ : state) {
    for (int submitted = 0; submitted < kTasks; ++submitted) group.run(TinyTask);
    // Part of the measurement, and also required: a task group must be waited for before it is
    // destroyed.
    group.wait();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}

// The same work bound to an arena of its own, as the global task group is:
// each submission enters the arena.
void GlobalTasksRawArena(benchmark::State& state) {
  // The 0 reserves no slot for the submitting thread, leaving them all open to workers.
  tbb::task_arena arena(static_cast<int>(qel::Multithread::GetLogicalCPUCount()), 0);
  tbb::task_group group;
  for (auto _ : state) {
    for (int submitted = 0; submitted < kTasks; ++submitted) arena.execute([&] { group.run(TinyTask); });
    // Waiting inside the arena lets the calling thread help with the tasks queued there.
    arena.execute([&] { group.wait(); });
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}

// Wall-clock time, because the work is spread over worker threads and the calling thread's CPU
// time would miss their share.
void RealTime(benchmark::internal::Benchmark* benchmark) { benchmark->UseRealTime()->Unit(benchmark::kMillisecond); }

const qel::bench::Comparison g_loop{"parallel loop over 10,000,000 integers",
                                    {"ParallelForEach", LoopOurs},
                                    {{"tbb::parallel_for blocked_range<int>", 0.95, LoopRaw}},
                                    RealTime};

// One iteration is the whole batch, so a batch of 10 ms appears in the table as 10,000,000 ns. A
// goal of 0.9 lets ours take up to about 1.11 times the peer's time.
const qel::bench::Comparison g_tasks{"100,000 tiny global tasks and the wait",
                                     {"SubmitGlobalTask", GlobalTasksOurs},
                                     {{"tbb::task_group", 0.9, GlobalTasksRaw},
                                      {"tbb::task_group in a task_arena", 0.9, GlobalTasksRawArena}},
                                     RealTime};

}  // namespace
