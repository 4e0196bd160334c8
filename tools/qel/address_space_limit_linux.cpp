#include "address_space_limit.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace qel::tool {

namespace {

// What glibc reserves for each arena that is not the main one.
constexpr rlim_t kArenaReserve = 64ULL << 20;
// What another thread takes of the address space, with room to spare: its
// stack (8 MiB by default), its allocators' reservations and what it
// allocates for its work.
constexpr rlim_t kThreadReserve = 128ULL << 20;

// The process's limit of address space; RLIM_INFINITY for none.
rlim_t AddressLimit() noexcept {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// The address space the process takes now; 0 when it cannot be read.
rlim_t AddressSpaceInUse() noexcept {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  return read ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

void FitAllocatorArenasToAddressLimit() noexcept {
  const rlim_t limit = AddressLimit();
  if (limit == RLIM_INFINITY) return;
  const rlim_t arenas = std::clamp<rlim_t>(limit / 4 / kArenaReserve, 1, INT_MAX);
  (void)mallopt(M_ARENA_MAX, static_cast<int>(arenas));
}

std::size_t ThreadsWithinAddressLimit(std::size_t wanted) noexcept {
  const rlim_t limit = AddressLimit();
  if (limit == RLIM_INFINITY) return wanted;
  const rlim_t used = AddressSpaceInUse();
  const rlim_t left = limit > used ? limit - used : 0;
  return std::clamp<std::size_t>(1 + static_cast<std::size_t>(left / kThreadReserve), 1, std::max<std::size_t>(wanted, 1));
}

}  // namespace qel::tool
