// The memory figures the operating system keeps for the process and the
// machine, in bytes. A figure the system does not report reads 0.
#pragma once

#include <cstdint>

namespace qel::Platform {

struct ProcessMemory {
  std::uint64_t resident = 0;      // the pages of the process now in memory
  std::uint64_t peakResident = 0;  // the most it ever had in memory
};

struct SystemMemory {
  std::uint64_t total = 0;      // physical memory of the machine
  std::uint64_t available = 0;  // what can be handed out without swapping
};

[[nodiscard]] ProcessMemory ReadProcessMemory() noexcept;
[[nodiscard]] SystemMemory ReadSystemMemory() noexcept;

}  // namespace qel::Platform
