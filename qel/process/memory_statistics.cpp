/*
 * Picks single figures out of the platform layer's snapshots and derives the load from one
 * snapshot, so that its two figures belong together.
 */
#include "qel/process/memory_statistics.h"

#include "qel/platform/memory_status.h"

namespace qel::Memory {

std::uint64_t GetProcessMemoryUsage() noexcept { return Platform::ReadProcessMemory().resident; }

std::uint64_t GetProcessMaxMemoryUsage() noexcept { return Platform::ReadProcessMemory().peakResident; }

std::uint64_t GetSystemMemory() noexcept { return Platform::ReadSystemMemory().total; }

std::uint64_t GetSystemMemoryAvailable() noexcept { return Platform::ReadSystemMemory().available; }

std::uint64_t GetSystemMemoryPercentUsed() noexcept {
  const Platform::SystemMemory memory = Platform::ReadSystemMemory();
  // Keeps the division from zero and the unsigned subtraction from wrapping. 16 GiB with 4
  // available gives 75, rounded down.
  if (memory.total == 0 || memory.available >= memory.total) return 0;
  return 100 * (memory.total - memory.available) / memory.total;
}

}  // namespace qel::Memory
