#include "qel/platform/thread_id.h"

#include <windows.h>

namespace qel::Platform {

// The system keeps the id in the thread's own block: reading it costs no
// more than a cache would.
std::size_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }

}  // namespace qel::Platform
