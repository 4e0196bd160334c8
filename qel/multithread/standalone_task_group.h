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

#include "qel/base/export.h"
#include "qel/multithread/race_annotations.h"
#include "qel/multithread/thread_naming_observer.h"

namespace qel::Multithread::TBBHelper {

struct GlobalTaskSubmission;

class QEL_API StandaloneTaskGroup {
 public:
  /// Creates and initialises the arena, then inside it the context, the task
  /// group and the observer that names the arena's workers. oneTBB's errors
  /// (std::bad_alloc, ...) pass through.
  StandaloneTaskGroup();
  /// Waits for the remaining tasks, then ends the arena. Reports nothing: the
  /// exception of a task that no Wait() collected is discarded. Run inside
  /// one of the group's own tasks (std::exit called from a task, with the
  /// group a static object), it cannot wait for that task: it cancels the
  /// group, so that no task starts any more, waits for the tasks running on
  /// other threads, and lets the arena and the rest go without ending them.
  /// The process then ends once the library has unloaded, with the status
  /// exit() was given (on Linux; see exit_inside_task_internal.h).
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
  // the start. A class, not SubmitGlobalTask itself: MinGW's GCC takes a
  // friend function for a declaration without the import of the library's
  // own, and warns where global_tasks.h came first.
  friend struct GlobalTaskSubmission;

  // What the group's tasks share with it: how many run now, and whether the
  // group is being let go from inside one of them. Kept, not destroyed, then.
  struct Tasks;

  // A task of the group on the stack of the thread that runs it; the
  // thread's innermost one. Entering fails once the group is being let go.
  struct Frame {
    Tasks* tasks;
    const Frame* outer = nullptr;
  };
  [[nodiscard]] static bool EnterTask(Frame& frame) noexcept;
  static void LeaveTask(const Frame& frame) noexcept;

  // A task as the group runs it: inside a frame, or not at all.
  template <class Task>
  class OwnTask {
   public:
    OwnTask(Task task, Tasks* tasks) : m_task(std::move(task)), m_tasks(tasks) {}
    void operator()() const {
      struct Entered {
        Frame frame;
        bool entered;
        explicit Entered(Tasks* tasks) noexcept : frame{tasks}, entered(EnterTask(frame)) {}
        ~Entered() {
          if (entered) LeaveTask(frame);
        }
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
      } const scope(m_tasks);
      if (scope.entered) m_task();
    }

   private:
    Task m_task;
    Tasks* m_tasks;
  };

  // Starts `task` from a thread inside the arena.
  template <class Task>
  void RunHere(Task&& task) {
    OwnTask<std::decay_t<Task>> own(std::forward<Task>(task), m_tasks.get());
    if constexpr (detail::kThreadSanitizer) {
      m_group->run(detail::HandedOver<decltype(own)>(std::move(own), m_group.get()));
    } else {
      m_group->run(std::move(own));
    }
  }

  // The destructor's way from inside one of the group's tasks, `own` of
  // which run on this thread.
  void LetGoFromOwnTask(int own) noexcept;

  // Runs `body` inside the arena: on this thread when it gets a slot, else
  // on one of the arena's threads while this one waits.
  template <class Body>
  decltype(auto) InArena(Body&& body) {
    if constexpr (detail::kThreadSanitizer) {
      using Reference = std::reference_wrapper<std::remove_reference_t<Body>>;
      const detail::HandedOver<Reference> call(std::ref(body), &body);
      const detail::ReceiveOnExit returned(&body);
      return m_arena->execute(call);
    } else {
      return m_arena->execute(std::forward<Body>(body));
    }
  }

  std::unique_ptr<Tasks> m_tasks;
  std::unique_ptr<tbb::task_arena> m_arena;
  std::unique_ptr<tbb::task_group> m_group;
  std::unique_ptr<tbb::task_group_context> m_context;
  std::unique_ptr<ThreadNamingObserver> m_observer;
};

}  // namespace qel::Multithread::TBBHelper
