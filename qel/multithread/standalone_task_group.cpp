#include "qel/multithread/standalone_task_group.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "qel/multithread/exit_inside_task_internal.h"
#include "qel/multithread/task_scheduler.h"

namespace qel::Multithread::TBBHelper {

namespace {

// oneTBB asks for a worker for every slot that is not reserved, and prints a
// warning on standard error when that is more workers than the limit lets
// exist. The limit counts the thread that waits for the tasks, so it lets
// one worker fewer exist than the arena has slots: the first slot is the
// waiting thread's, the others are the workers'.
constexpr unsigned kSlotsForApplicationThreads = 1;

}  // namespace

// The tasks running now, counted without a lock; a destructor that lets go
// waits for them on a condition variable, not on the atomic itself
// (std::atomic::wait of MinGW's runtime misses wake-ups under load).
struct StandaloneTaskGroup::Tasks {
  std::atomic<int> running{0};
  std::atomic<bool> leaving{false};
  std::mutex mutex;
  std::condition_variable ended;

  void NotifyLeaver() noexcept {
    const std::lock_guard lock(mutex);
    ended.notify_all();
  }
};

namespace {

// The innermost task of a task group on this thread's stack (a Frame); the
// others follow through Frame::outer.
thread_local constinit const void* t_innermostTask = nullptr;

}  // namespace

// Counted first, then checked, while the destructor marks the group first,
// then counts: either the task sees the mark and is dropped, or the
// destructor sees it running and waits for it.
bool StandaloneTaskGroup::EnterTask(Frame& frame) noexcept {
  frame.tasks->running.fetch_add(1);
  if (frame.tasks->leaving.load()) {
    frame.tasks->running.fetch_sub(1);
    frame.tasks->NotifyLeaver();
    return false;
  }
  frame.outer = static_cast<const Frame*>(t_innermostTask);
  t_innermostTask = &frame;
  return true;
}

void StandaloneTaskGroup::LeaveTask(const Frame& frame) noexcept {
  t_innermostTask = frame.outer;
  frame.tasks->running.fetch_sub(1);
  if (frame.tasks->leaving.load()) frame.tasks->NotifyLeaver();
}

StandaloneTaskGroup::StandaloneTaskGroup()
    : m_tasks(std::make_unique<Tasks>()),
      m_arena(std::make_unique<tbb::task_arena>(static_cast<int>(GetThreadCount()), kSlotsForApplicationThreads,
                                                tbb::task_arena::priority::normal)) {
  detail::WatchForExitInsideTask();
  m_arena->initialize();
  InArena([this] {
    m_context = std::make_unique<tbb::task_group_context>();
    m_group = std::make_unique<tbb::task_group>(*m_context);
    m_observer = std::make_unique<ThreadNamingObserver>(*m_arena);
  });
}

StandaloneTaskGroup::~StandaloneTaskGroup() {
  int own = 0;
  for (auto* frame = static_cast<const Frame*>(t_innermostTask); frame != nullptr; frame = frame->outer)
    own += frame->tasks == m_tasks.get() ? 1 : 0;
  if (own > 0) {
    LetGoFromOwnTask(own);
    return;
  }
  InArena([this] {
    try {
      (void)m_group->wait();
    } catch (...) {
      // A destructor has no caller to hand the exception to.
    }
    detail::Receive(m_group.get());
    m_group.reset();
    m_context.reset();
    m_observer.reset();
  });
  m_arena->terminate();
}

void StandaloneTaskGroup::LetGoFromOwnTask(int own) noexcept {
  Tasks& tasks = *m_tasks;
  tasks.leaving.store(true);
  m_context->cancel_group_execution();
  {
    std::unique_lock lock(tasks.mutex);
    tasks.ended.wait(lock, [&] { return tasks.running.load() == own; });
  }
  // This thread's own tasks still run, and tasks not started yet may still
  // be taken (and dropped): what they use stays. The process is ending.
  (void)m_tasks.release();
  (void)m_observer.release();
  (void)m_group.release();
  (void)m_context.release();
  (void)m_arena.release();
}

tbb::task_group_status StandaloneTaskGroup::Wait() {
  // task_group::wait notes the cancellation and resets the context on every
  // way out, the exceptional one included.
  return InArena([this] {
    const detail::ReceiveOnExit tasksEnded(m_group.get());
    return m_group->wait();
  });
}

bool StandaloneTaskGroup::IsCanceling() {
  return InArena([this] { return m_context->is_group_execution_cancelled(); });
}

}  // namespace qel::Multithread::TBBHelper

namespace qel::detail {

bool ThisThreadRunsAGroupTask() noexcept { return Multithread::TBBHelper::t_innermostTask != nullptr; }

}  // namespace qel::detail
