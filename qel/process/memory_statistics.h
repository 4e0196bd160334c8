// The process's and the machine's memory figures, as the operating system
// reports them at the moment of the call.
//
//   if (qel::Memory::GetSystemMemoryPercentUsed() > 90) ReduceCache();
//   std::printf("%llu MiB resident\n", qel::Memory::GetProcessMemoryUsage() >> 20);
//
// Each call asks the operating system once; a figure it does not report
// reads 0. The library allocator's own figures are in allocation.h.
#pragma once

#include <cstdint>

#include "qel/base/export.h"

namespace qel::Memory {

/// The memory of the process now resident in physical memory, in bytes.
[[nodiscard]] QEL_API std::uint64_t GetProcessMemoryUsage() noexcept;

/// The most the process ever had resident, in bytes.
[[nodiscard]] QEL_API std::uint64_t GetProcessMaxMemoryUsage() noexcept;

/// The machine's total physical memory, in bytes.
[[nodiscard]] QEL_API std::uint64_t GetSystemMemory() noexcept;

/// The machine's physical memory available for new allocations without
/// swapping, in bytes.
[[nodiscard]] QEL_API std::uint64_t GetSystemMemoryAvailable() noexcept;

/// The machine's memory load: the share of its physical memory not
/// available, a whole percentage from 0 to 100.
[[nodiscard]] QEL_API std::uint64_t GetSystemMemoryPercentUsed() noexcept;

}  // namespace qel::Memory
