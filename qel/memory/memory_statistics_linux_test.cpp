#include "qel/memory/memory_statistics.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qel::Memory {
namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;

// The test's own reading of a "Key: N kB" line, in bytes.
std::uint64_t ProcFigure(const char* path, const std::string& key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  ADD_FAILURE() << key << " not found in " << path;
  return 0;
}

// The kernel keeps the resident figure in per-CPU counters and reads them
// approximately: two reads differ by a few hundred KiB even when nothing
// changed.
constexpr std::uint64_t kCounterSlack = 4 * kMebibyte;

TEST(MemoryStatistics, ProcessFiguresFollowWhatTheProcessTouches) {
  const std::uint64_t before = ProcFigure("/proc/self/status", "VmRSS");
  const std::uint64_t resident = GetProcessMemoryUsage();
  const std::uint64_t after = ProcFigure("/proc/self/status", "VmRSS");
  EXPECT_GE(resident + kCounterSlack, std::min(before, after));
  EXPECT_LE(resident, std::max(before, after) + kCounterSlack);

  // Touching 64 MiB makes them resident; unmapping them lowers the usage
  // but not the peak. Mapped directly: a sanitizer's heap would keep freed
  // blocks resident.
  constexpr std::size_t kBlock = 64 * kMebibyte;
  void* block = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  std::memset(block, 1, kBlock);
  const std::uint64_t grown = GetProcessMemoryUsage();
  EXPECT_GE(grown, resident + 56 * kMebibyte);
  EXPECT_GE(GetProcessMaxMemoryUsage() + kCounterSlack, grown);
  ASSERT_EQ(::munmap(block, kBlock), 0);
  EXPECT_LT(GetProcessMemoryUsage(), grown - 32 * kMebibyte);
  EXPECT_GE(GetProcessMaxMemoryUsage() + kCounterSlack, grown);
}

// A process in many supplementary groups has a "Groups:" line of up to
// hundreds of KiB, ahead of the memory figures in /proc/self/status. The
// child takes ever more groups (which needs the right to change them), so
// that the lines after that one fall at every position of a reader's
// buffer, and exits with 0 when the figures came through each time, 1 when
// not, 2 when it was not allowed.
TEST(MemoryStatistics, ProcessFiguresSurviveALongGroupsLine) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(::sysconf(_SC_NGROUPS_MAX)));
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = static_cast<gid_t>(100000 + i);
    std::vector<std::size_t> counts{groups.size()};
    for (std::size_t count = 1000; count <= 1600 && count < groups.size(); count += 2) counts.push_back(count);
    for (const std::size_t count : counts) {
      if (::setgroups(count, groups.data()) != 0) ::_exit(2);
      if (GetProcessMemoryUsage() == 0 || GetProcessMaxMemoryUsage() == 0) ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this process may not change its supplementary groups";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a figure read 0";
}

TEST(MemoryStatistics, SystemFiguresAgreeWithTheKernel) {
  struct sysinfo info {};
  ASSERT_EQ(::sysinfo(&info), 0);
  const std::uint64_t total = GetSystemMemory();
  EXPECT_EQ(total, ProcFigure("/proc/meminfo", "MemTotal"));
  // sysinfo counts in its own unit and rounds differently: agree within 1%.
  const std::uint64_t kernelTotal = std::uint64_t{info.totalram} * info.mem_unit;
  EXPECT_LE(std::max(total, kernelTotal) - std::min(total, kernelTotal), kernelTotal / 100);

  // Other processes change the available memory meanwhile: 5% of the total.
  const std::uint64_t tolerance = total / 20;
  const std::uint64_t available = GetSystemMemoryAvailable();
  const std::uint64_t measured = ProcFigure("/proc/meminfo", "MemAvailable");
  EXPECT_LE(available, total);
  EXPECT_LE(std::max(available, measured) - std::min(available, measured), tolerance);

  const std::uint64_t load = GetSystemMemoryPercentUsed();
  EXPECT_LE(load, 100u);
  const std::uint64_t expectedLoad = 100 * (total - measured) / total;
  EXPECT_LE(std::max(load, expectedLoad) - std::min(load, expectedLoad), 5u);
}

}  // namespace
}  // namespace qel::Memory
