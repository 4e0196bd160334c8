// The tool under a limit of address space (`ulimit -v`), where each thread
// costs far more address space than memory: its stack, the C library's
// allocator's arena (glibc reserves 64 MiB for each beyond the first) and
// the library allocator's heap. A thread that cannot be started ends the
// process from inside the task scheduler, which no caller can catch; so the
// tool spends its address space on threads with care.
#pragma once

#include <cstddef>

namespace qel::tool {

/// When the process's address space is limited, lets the C library's
/// allocator use no more arenas than a quarter of the limit holds (at
/// least one); without a limit, changes nothing. None of the tool's bulk
/// data comes from that allocator, so fewer arenas cost nothing that shows.
/// For main, before any thread starts.
void FitAllocatorArenasToAddressLimit() noexcept;

/// How many threads, of `wanted`, to run at once: `wanted` without a limit,
/// else as many as the address space left holds, the calling thread among
/// them (at least 1).
[[nodiscard]] std::size_t ThreadsWithinAddressLimit(std::size_t wanted) noexcept;

}  // namespace qel::tool
