// StandaloneTaskGroup: a oneTBB task group with an arena of its own, so that
// its background work neither competes for the slots of the caller's arena
// nor waits behind it, and whose workers are named after their slots
// ("TBB worker thread 03/16").
//
//   qel::Multithread::TBBHelper::StandaloneTaskGroup group;
//   group.Run([&] { ImportScan(file); });
//   group.Run([&] { BuildOctree(cloud); });
//   if (group.Wait() == tbb::task_group_status::canceled) { ... }  // rethrows a task's exception
//
// The arena's size is the thread limit in force when the group is made
// (TBBHelper::GetThreadCount()). The limit counts the thread that waits, so
// it lets one worker fewer exist than that: the arena's first slot is kept
// for application threads and the others are the workers' (named 2/N to
// N/N). Under a limit of 1 the group has no worker, and its tasks run when
// a thread waits for them. Every operation runs inside that arena: the
// calling thread joins it for the call, or hands the call to it and waits
// when no slot is free.
#pragma once

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "qel/export.h"
#include "qel/multithread/race_annotations.h"
#include "qel/multithread/thread_naming_observer.h"

namespace qel::Multithread::TBBHelper {

class QEL_API StandaloneTaskGroup {
 public:
  /// Creates and initialises the arena, then inside it the context, the task
  /// group and the observer that names the arena's workers. oneTBB's errors
  /// (std::bad_alloc, ...) pass through.
  StandaloneTaskGroup();
  /// Waits for the remaining tasks, then ends the arena. Reports nothing: the
  /// exception of a task that no Wait() collected is discarded. Must not run
  /// inside one of the group's own tasks.
  ~StandaloneTaskGroup();

  StandaloneTaskGroup(const StandaloneTaskGroup&) = delete;
  StandaloneTaskGroup& operator=(const StandaloneTaskGroup&) = delete;
  StandaloneTaskGroup(StandaloneTaskGroup&&) = delete;
  StandaloneTaskGroup& operator=(StandaloneTaskGroup&&) = delete;

  /// Starts `task` (moved or copied into the group) and returns without
  /// waiting; oneTBB calls it through a const reference, as its task groups
  /// do. May be called from any thread, also from a task of this group.
  /// An exception of the task cancels the group: tasks not yet started are
  /// skipped, and the next Wait() throws it.
  template <class Task>
  void Run(Task&& task) {
    InArena([&] { RunHere(std::forward<Task>(task)); });
  }

  /// Waits until every task of the group, and every task they started, has
  /// finished; the calling thread takes part in them meanwhile. Returns
  /// canceled when the group was cancelled, else complete. Throws the first
  /// exception a task threw. Either way the group is reset and accepts new
  /// tasks afterwards.
  [[nodiscard]] tbb::task_group_status Wait();

  /// Whether cancellation of the group has been requested (until the next
  /// Wait() resets it).
  [[nodiscard]] bool IsCanceling();

 private:
  // Submits global tasks with one entry into the arena for the check and
  // the start.
  friend void SubmitGlobalTask(const std::function<void()>& task);

  // Starts `task` from a thread inside the arena.
  template <class Task>
  void RunHere(Task&& task) {
    if constexpr (Multithread::detail::kThreadSanitizer) {
      m_group->run(Multithread::detail::HandedOver<std::decay_t<Task>>(std::forward<Task>(task), m_group.get()));
    } else {
      m_group->run(std::forward<Task>(task));
    }
  }

  // Runs `body` inside the arena: on this thread when it gets a slot, else
  // on one of the arena's threads while this one waits.
  template <class Body>
  decltype(auto) InArena(Body&& body) {
    if constexpr (Multithread::detail::kThreadSanitizer) {
      using Reference = std::reference_wrapper<std::remove_reference_t<Body>>;
      const Multithread::detail::HandedOver<Reference> call(std::ref(body), &body);
      const Multithread::detail::ReceiveOnExit returned(&body);
      return m_arena->execute(call);
    } else {
      return m_arena->execute(std::forward<Body>(body));
    }
  }

  std::unique_ptr<tbb::task_arena> m_arena;
  std::unique_ptr<tbb::task_group> m_group;
  std::unique_ptr<tbb::task_group_context> m_context;
  std::unique_ptr<ThreadNamingObserver> m_observer;
};

}  // namespace qel::Multithread::TBBHelper
