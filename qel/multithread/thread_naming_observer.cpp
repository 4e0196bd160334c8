#include "qel/multithread/thread_naming_observer.h"

#include <fmt/format.h>

#include <iterator>

#include "qel/multithread/thread_name.h"

namespace qel::Multithread::TBBHelper {

namespace {

int DecimalDigits(int value) {
  int digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The name of the worker in slot `slotIndex` (from 0) of an arena with
// `maxConcurrency` slots.
String WorkerName(int slotIndex, int maxConcurrency) {
  String name;
  fmt::format_to(std::back_inserter(name), "TBB worker thread {:0{}}/{}", slotIndex + 1, DecimalDigits(maxConcurrency),
                 maxConcurrency);
  return name;
}

}  // namespace

ThreadNamingObserver::ThreadNamingObserver(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {
  observe(true);
}

// The base would stop observing only after this part of the object is gone,
// while a worker could still be calling on_scheduler_entry.
ThreadNamingObserver::~ThreadNamingObserver() { observe(false); }

void ThreadNamingObserver::on_scheduler_entry(bool isWorker) {
  if (!isWorker) return;
  // Nothing may escape into the scheduler, which has no one to report to:
  // a worker whose name cannot be made keeps the name it had.
  try {
    SetCurrentThreadName(
        WorkerName(tbb::this_task_arena::current_thread_index(), tbb::this_task_arena::max_concurrency()));
  } catch (...) {
  }
}

}  // namespace qel::Multithread::TBBHelper
