// Windows sets no limit of address space on a process (a job's memory limit
// is a limit of committed memory, which thread stacks barely touch), and
// its C library keeps one heap: nothing to fit.
#include "address_space_limit.h"

namespace qel::tool {

void FitAllocatorArenasToAddressLimit() noexcept {}

std::size_t ThreadsWithinAddressLimit(std::size_t wanted) noexcept { return wanted; }

}  // namespace qel::tool
