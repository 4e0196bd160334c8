// Global tasks: fire-and-forget background work in one StandaloneTaskGroup
// for the whole process, the global task group. It exists while the task
// scheduler does (TBBHelper::CreateTBBScheduler to DeleteTBBScheduler).
//
//   qel::Multithread::TBBHelper::CreateTBBScheduler(8);
//   qel::Multithread::TBBHelper::SubmitGlobalTask([] { WarmUpCaches(); });
//   ...
//   qel::Multithread::TBBHelper::WaitGlobalTBBGroup();  // before using the results
//
// A global task never reports failure: whatever it throws is discarded in
// the task, so no global task cancels the group or keeps others from running.
// A global task may end the process with std::exit: the tasks running then
// on other threads finish, those not started are dropped, and the library
// unloads as at any exit (see StandaloneTaskGroup's destructor).
#pragma once

#include <functional>

#include "qel/base/export.h"

namespace qel::Multithread::TBBHelper {

/// Starts a copy of `task` in the global task group and returns without
/// waiting. The task is dropped, silently, when there is no global task
/// group (no scheduler was created, or it was deleted), when the group is
/// being cancelled (until the next WaitGlobalTBBGroup), or when `task` is
/// empty. May be called from any thread while the scheduler exists.
QEL_API void SubmitGlobalTask(const std::function<void()>& task);

/// Waits for every task of the global task group, the calling thread taking
/// part in them; returns at once when there is no group. Reports nothing.
QEL_API void WaitGlobalTBBGroup() noexcept;

}  // namespace qel::Multithread::TBBHelper
