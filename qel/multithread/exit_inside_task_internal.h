// std::exit called from inside a task of a task group: a global task, or a
// task of an application's StandaloneTaskGroup. The exiting thread never
// leaves the task, so a group destroyed meanwhile lets go of its tasks
// instead of waiting for it (standalone_task_group.h). The thread is most
// often a oneTBB worker, and oneTBB's own unloading, which comes after this
// library's, takes a worker for an application thread and crashes. So once
// this library has unloaded (its last object but the library-wide mutex
// ended), such a process ends at once with the status exit() was given,
// after its C streams are written out: what would unload after this
// library does not run. Windows ends the other threads first and unloads
// oneTBB without harm: there the exit goes on as it would.
#pragma once

namespace qel::detail {

/// Where a task group is made: from then on the start of an exit looks
/// whether its thread runs a task of a group.
void WatchForExitInsideTask() noexcept;

/// Whether this thread runs a task of a StandaloneTaskGroup now (defined
/// with the groups, which keep the thread's tasks).
[[nodiscard]] bool ThisThreadRunsAGroupTask() noexcept;

}  // namespace qel::detail
