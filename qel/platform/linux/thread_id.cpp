#include "qel/platform/thread_id.h"

#include <pthread.h>
#include <unistd.h>

namespace qel::Platform {

namespace {

// 0 until the thread first asks. The child of fork starts as a copy of the
// thread that called fork, this cache included, but under an id of its own:
// the handler empties the cache there.
thread_local std::size_t t_threadId = 0;

void ForgetThreadIdInChild() noexcept { t_threadId = 0; }

// glibc drops the handler when the library is unloaded. Without it (the
// registration can only fail for want of memory) nothing is cached.
const bool g_forgetsInChild = pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild) == 0;

}  // namespace

std::size_t CurrentThreadId() noexcept {
  if (t_threadId != 0) [[likely]]
    return t_threadId;
  const auto id = static_cast<std::size_t>(::gettid());
  if (g_forgetsInChild) t_threadId = id;
  return id;
}

}  // namespace qel::Platform
