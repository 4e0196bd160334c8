// The operating system's id of the calling thread, as its tools show it
// (ps -L, top -H, debuggers), for the thread field of log records.
#pragma once

#include <cstddef>

namespace qel::Platform {

/// The calling thread's id. Costs one thread-local read after the thread's
/// first call, and stays right in the child of fork, whose only thread has
/// an id of its own.
[[nodiscard]] std::size_t CurrentThreadId() noexcept;

}  // namespace qel::Platform
