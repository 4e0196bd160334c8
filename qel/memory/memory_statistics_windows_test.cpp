// The memory figures on Windows: the process's working set follows what it
// touches, and the machine's figures are the system's.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "qel/memory/memory_statistics.h"

namespace qel::Memory {
namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;

// Wine takes both figures from the Linux kernel, which keeps them in per-CPU
// counters and reads them approximately: a few hundred KiB apart when
// nothing changed.
constexpr std::uint64_t kCounterSlack = 4 * kMebibyte;

TEST(MemoryStatistics, ProcessFiguresFollowWhatTheProcessTouches) {
  const std::uint64_t resident = GetProcessMemoryUsage();
  EXPECT_GT(resident, 0u);
  EXPECT_GE(GetProcessMaxMemoryUsage() + kCounterSlack, resident);

  // Touching 64 MiB makes them resident; releasing them lowers the usage
  // but not the peak. Taken from the system directly, past any heap.
  constexpr std::size_t kBlock = 64 * kMebibyte;
  void* block = VirtualAlloc(nullptr, kBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kBlock);
  const std::uint64_t grown = GetProcessMemoryUsage();
  EXPECT_GE(grown, resident + 56 * kMebibyte);
  EXPECT_GE(GetProcessMaxMemoryUsage() + kCounterSlack, grown);
  ASSERT_NE(VirtualFree(block, 0, MEM_RELEASE), FALSE);
  EXPECT_LT(GetProcessMemoryUsage(), grown - 32 * kMebibyte);
  EXPECT_GE(GetProcessMaxMemoryUsage() + kCounterSlack, grown);
}

TEST(MemoryStatistics, SystemFiguresAreTheSystemsAndTheLoadItsOwn) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_NE(GlobalMemoryStatusEx(&status), FALSE);
  const std::uint64_t total = GetSystemMemory();
  EXPECT_EQ(total, status.ullTotalPhys);
  // Other processes change the available memory meanwhile: 5% of the total.
  const std::uint64_t available = GetSystemMemoryAvailable();
  EXPECT_LE(available, total);
  EXPECT_LE(std::max<std::uint64_t>(available, status.ullAvailPhys) - std::min<std::uint64_t>(available, status.ullAvailPhys),
            total / 20);
  const std::uint64_t load = GetSystemMemoryPercentUsed();
  EXPECT_LE(std::max<std::uint64_t>(load, status.dwMemoryLoad) - std::min<std::uint64_t>(load, status.dwMemoryLoad), 5u);
}

}  // namespace
}  // namespace qel::Memory
