#include "qel/multithread/standalone_task_group.h"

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

StandaloneTaskGroup::StandaloneTaskGroup()
    : m_arena(std::make_unique<tbb::task_arena>(static_cast<int>(GetThreadCount()), kSlotsForApplicationThreads,
                                                tbb::task_arena::priority::normal)) {
  m_arena->initialize();
  InArena([this] {
    m_context = std::make_unique<tbb::task_group_context>();
    m_group = std::make_unique<tbb::task_group>(*m_context);
    m_observer = std::make_unique<ThreadNamingObserver>(*m_arena);
  });
}

StandaloneTaskGroup::~StandaloneTaskGroup() {
  InArena([this] {
    try {
      (void)m_group->wait();
    } catch (...) {
      // A destructor has no caller to hand the exception to.
    }
    Multithread::detail::Receive(m_group.get());
    m_group.reset();
    m_context.reset();
    m_observer.reset();
  });
  m_arena->terminate();
}

tbb::task_group_status StandaloneTaskGroup::Wait() {
  // task_group::wait notes the cancellation and resets the context on every
  // way out, the exceptional one included.
  return InArena([this] {
    const Multithread::detail::ReceiveOnExit tasksEnded(m_group.get());
    return m_group->wait();
  });
}

bool StandaloneTaskGroup::IsCanceling() {
  return InArena([this] { return m_context->is_group_execution_cancelled(); });
}

}  // namespace qel::Multithread::TBBHelper
