#include "qel/multithread/global_tasks.h"

#include <memory>

#include "qel/base/library_objects_internal.h"
#include "qel/multithread/global_task_group_internal.h"
#include "qel/multithread/left_at_process_end_internal.h"
#include "qel/multithread/standalone_task_group.h"

namespace qel::Multithread::TBBHelper {

namespace {

// Destroyed at unload before the scheduler state, whose limit its arena
// obeys; waits there for the tasks still running.
QEL_LIBRARY_OBJECT(GlobalTaskGroup) detail::LeftAtProcessEnd<StandaloneTaskGroup> g_globalTaskGroup;

}  // namespace

// The friend of StandaloneTaskGroup that starts global tasks.
struct GlobalTaskSubmission {
  static void Submit(StandaloneTaskGroup& group, const std::function<void()>& task) {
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
};

void SubmitGlobalTask(const std::function<void()>& task) {
  if (!g_globalTaskGroup || !task) return;
  GlobalTaskSubmission::Submit(*g_globalTaskGroup, task);
}

void WaitGlobalTBBGroup() noexcept {
  if (!g_globalTaskGroup) return;
  try {
    (void)g_globalTaskGroup->Wait();
  } catch (...) {
  }
}

}  // namespace qel::Multithread::TBBHelper

namespace qel::detail {

using Multithread::TBBHelper::g_globalTaskGroup;

void CreateGlobalTaskGroup() {
  if (!g_globalTaskGroup) g_globalTaskGroup = std::make_unique<Multithread::TBBHelper::StandaloneTaskGroup>();
}

void DestroyGlobalTaskGroup() noexcept {
  Multithread::TBBHelper::WaitGlobalTBBGroup();
  g_globalTaskGroup.reset();
}

}  // namespace qel::detail
