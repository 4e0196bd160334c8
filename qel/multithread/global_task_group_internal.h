// The life of the global task group, which the task scheduler's control
// creates and destroys together with the scheduler state.
#pragma once

namespace qel::detail {

/// Creates the global task group if there is none; its arena's size is the
/// thread limit in force now.
void CreateGlobalTaskGroup();

/// Waits for the global tasks and destroys the group, if there is one.
void DestroyGlobalTaskGroup() noexcept;

}  // namespace qel::detail
