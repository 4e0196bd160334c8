// Control of the task scheduler for the whole process: how many threads
// oneTBB may use, and how many are really free now. The scheduler state
// (the library's thread limit and its handle on the scheduler) comes with
// the global task group (global_tasks.h).
//
//   using namespace qel::Multithread::TBBHelper;
//   CreateTBBScheduler(GetLogicalCPUCount());  // once, early, on the main thread
//   SetThreadCount(4);                         // later: at most 4 threads
//   unsigned free = EstimateNbThreadsAvailable();
//   DeleteTBBScheduler();                      // waits for the global tasks
//
// The limit is oneTBB's max_allowed_parallelism: the calling thread counts
// as one of the threads. When other code of the process holds a lower
// limit of its own, the lowest one is in force.
//
// CreateTBBScheduler, SetThreadCount, DeleteTBBScheduler and
// SetBlockingTerminate belong to one thread (the application's main
// thread) and must not run while others submit global tasks; the queries
// may run on any thread.
#pragma once

#include "qel/export.h"

namespace qel::Multithread::TBBHelper {

/// Creates the scheduler state with a limit of `count` threads, then the
/// global task group, whose arena gets the limit then in force. Does nothing
/// when the state exists already (SetThreadCount changes the limit). oneTBB
/// accepts no limit of 0 and runs no arena of more than 65,535 slots: a
/// `count` of 0 is taken as 1 and one above 65,535 as 65,535, as
/// SetThreadCount takes them. oneTBB's errors (std::bad_alloc, ...) pass
/// through. oneTBB's own bookkeeping grows with the limit: under the largest
/// one it takes about 45 MB once the global task group's arena is made.
QEL_API void CreateTBBScheduler(unsigned count);

/// Waits for the global tasks, destroys the global task group, then releases
/// the scheduler handle without waiting for the worker threads and lifts the
/// library's limit. Does nothing for what does not exist; the scheduler may
/// be created again afterwards.
QEL_API void DeleteTBBScheduler() noexcept;

/// Sets the library's thread limit to `count` (0 counts as 1, and a count
/// above 65,535 as 65,535), creating the scheduler state if there is none.
/// The new limit takes effect before the old one is lifted. Existing arenas,
/// the global task group's included, keep the size they were made with.
QEL_API void SetThreadCount(unsigned count);

/// The thread limit in force in the process (oneTBB's default, the CPU
/// count, when no limit is set), at most 65,535, the largest arena.
[[nodiscard]] QEL_API unsigned GetThreadCount() noexcept;

/// GetThreadCount() plus 1.
[[nodiscard]] QEL_API unsigned GetMaxThreadCount() noexcept;

/// Measures how many threads of the caller's current arena take up work
/// within 25 ms, under the limit in force; at least 1. Takes about 30 ms.
/// Throws Exception::E_TbbTasksCancelled when called from a task whose
/// group is cancelled.
[[nodiscard]] QEL_API unsigned EstimateNbThreadsAvailable();

/// Stores whether ending the scheduler should wait for its worker threads.
/// Kept for callers that set it; the scheduler handle is always released
/// without waiting, since waiting could block on workers of other code.
QEL_API void SetBlockingTerminate(bool blocking) noexcept;

}  // namespace qel::Multithread::TBBHelper

namespace qel::Multithread {

/// The same as TBBHelper::SetBlockingTerminate.
QEL_API void SetBlockingTerminate(bool blocking) noexcept;

}  // namespace qel::Multithread
