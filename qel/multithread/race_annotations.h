// Hand-off annotations for ThreadSanitizer builds.
//
// oneTBB hands tasks from thread to thread inside its own library, which is
// not built for the race detector: the detector does not see that a task
// runs after it was submitted, nor that a wait returns after the tasks
// ended, and it would report every piece of data a task shares with its
// submitter. The library's task wrappers mark those hand-offs here. In
// other builds the functions are empty and the wrappers are not used.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEL_THREAD_SANITIZER 1
#endif
#endif

#if QEL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace qel::detail {

#if QEL_THREAD_SANITIZER
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

/// What this thread did so far happens before whatever a later Receive of
/// the same address does.
inline void Publish([[maybe_unused]] const void* address) noexcept {
#if QEL_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(address));
#endif
}

/// Everything published to `address` so far happens before what this thread
/// does next.
inline void Receive([[maybe_unused]] const void* address) noexcept {
#if QEL_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(address));
#endif
}

/// Publishes to or receives from `address` when the scope ends, also by an
/// exception.
template <void (*Mark)(const void*) noexcept>
class MarkOnExit {
 public:
  explicit MarkOnExit(const void* address) noexcept : m_address(address) {}
  ~MarkOnExit() { Mark(m_address); }
  MarkOnExit(const MarkOnExit&) = delete;
  MarkOnExit& operator=(const MarkOnExit&) = delete;

 private:
  const void* m_address;
};
using PublishOnExit = MarkOnExit<&Publish>;
using ReceiveOnExit = MarkOnExit<&Receive>;

/// A callable that oneTBB copies into task objects and runs on other
/// threads. Each copy publishes itself once made, and its call receives
/// what was published to it first; its end is published to `completion`,
/// which the thread that waits for the tasks receives. oneTBB recycles task
/// memory between threads, so a copy also receives what the object before
/// it at the same address published when it went.
template <class Callable>
class HandedOver {
 public:
  HandedOver(Callable callable, const void* completion)
      : m_callable((Receive(this), std::move(callable))), m_completion(completion) {
    Publish(this);
  }
  HandedOver(const HandedOver& other)
      : m_callable((Receive(this), Receive(&other), other.m_callable)), m_completion(other.m_completion) {
    Publish(this);
  }
  HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<Callable>)
      : m_callable((Receive(this), Receive(&other), std::move(other.m_callable))), m_completion(other.m_completion) {
    Publish(this);
  }
  HandedOver& operator=(const HandedOver&) = delete;
  HandedOver& operator=(HandedOver&&) = delete;
  ~HandedOver() { Publish(this); }

  template <class... Arguments>
  decltype(auto) operator()(Arguments&&... arguments) const {
    Receive(this);
    PublishOnExit done(m_completion);
    return std::invoke(m_callable, std::forward<Arguments>(arguments)...);
  }

 private:
  Callable m_callable;
  const void* m_completion;
};

}  // namespace qel::detail
