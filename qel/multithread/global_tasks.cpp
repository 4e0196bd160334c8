#include "qel/multithread/global_tasks.h"

#include <memory>

#include "qel/multithread/global_task_group_internal.h"
#include "qel/multithread/left_at_process_end_internal.h"
#include "qel/multithread/standalone_task_group.h"
#include "qel/process/library_objects_internal.h"

namespace qel::Multithread::TBBHelper {

namespace {

// Destroyed at unload before the scheduler state, whose limit its arena
// obeys; waits there for the tasks still running.
QEL_LIBRARY_OBJECT(GlobalTaskGroup) Multithread::detail::LeftAtProcessEnd<StandaloneTaskGroup> g_globalTaskGroup;

}  // namespace

namespace detail {

void CreateGlobalTaskGroup() {
  if (!g_globalTaskGroup) g_globalTaskGroup = std::make_unique<StandaloneTaskGroup>();
}

void DestroyGlobalTaskGroup() noexcept {
  WaitGlobalTBBGroup();
  g_globalTaskGroup.reset();
}

}  // namespace detail

void SubmitGlobalTask(const std::function<void()>& task) {
  if (!g_globalTaskGroup || !task) return;
  StandaloneTaskGroup& group = *g_globalTaskGroup;
  group.InArena([&] {
    if (group.m_context->is_group_execution_cancelled()) return;
    group.RunHere([task] {
      try {
        task();
      } catch (...) {
        // Background work has no one to report to; E_StopParallelLoop and
        // E_TbbTasksCancelled end a task early by design.
      }
    });
  });
}

void WaitGlobalTBBGroup() noexcept {
  if (!g_globalTaskGroup) return;
  try {
    (void)g_globalTaskGroup->Wait();
  } catch (...) {
  }
}

}  // namespace qel::Multithread::TBBHelper
