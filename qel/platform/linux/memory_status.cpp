/*
 * Reports the memory use of this process and of the system in bytes, from figures the kernel
 * publishes under /proc. A figure that cannot be read comes back as 0.
 */
#include "qel/platform/memory_status.h"

#include <array>

#include "qel/platform/linux/proc_file_internal.h"

namespace qel::Platform {

namespace {

// The kernel writes these figures in KiB ("VmRSS:  1234 kB").
constexpr std::uint64_t kKibibyte = 1024;

}  // namespace

ProcessMemory ReadProcessMemory() noexcept {
  static constexpr std::array<std::string_view, 2> keys{"VmRSS", "VmHWM"};
  std::array<std::uint64_t, 2> values{};
  // Values come back in the order of the keys, so 1234 kB for VmRSS becomes 1234 * 1024 = 1263616
  // in `resident`.
  Linux::ReadProcNumbers("/proc/self/status", keys, values);
  return {.resident = values[0] * kKibibyte, .peakResident = values[1] * kKibibyte};
}

SystemMemory ReadSystemMemory() noexcept {
  static constexpr std::array<std::string_view, 2> keys{"MemTotal", "MemAvailable"};
  std::array<std::uint64_t, 2> values{};
  Linux::ReadProcNumbers("/proc/meminfo", keys, values);
  return {.total = values[0] * kKibibyte, .available = values[1] * kKibibyte};
}

}  // namespace qel::Platform
