// ThreadNamingObserver names each oneTBB worker thread that enters one arena
// after its slot in it: "TBB worker thread 03/16" is the worker in the third
// of sixteen slots, the index padded to the width of the slot count.
//
//   tbb::task_arena arena(16, 0);
//   arena.initialize();
//   qel::Multithread::TBBHelper::ThreadNamingObserver observer(arena);
//
// Application threads that enter the arena (through execute) keep their own
// names. StandaloneTaskGroup owns one for its arena.
#pragma once

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "qel/base/export.h"

namespace qel::Multithread::TBBHelper {

class QEL_API ThreadNamingObserver : public tbb::task_scheduler_observer {
 public:
  /// Starts observing `arena` at once; `arena` must outlive the observer.
  explicit ThreadNamingObserver(tbb::task_arena& arena);
  /// Stops the observation before the object goes.
  ~ThreadNamingObserver() override;

  ThreadNamingObserver(const ThreadNamingObserver&) = delete;
  ThreadNamingObserver& operator=(const ThreadNamingObserver&) = delete;

  /// Names the entering thread if it is a worker. Never throws: a name that
  /// cannot be made leaves the thread's name as it was.
  void on_scheduler_entry(bool isWorker) override;
};

}  // namespace qel::Multithread::TBBHelper
