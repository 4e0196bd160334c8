/*
 * Compares the library's CPU count with the number of processors in the process's affinity mask,
 * and checks that a second call agrees.
 */
#include "qel/multithread/logical_cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

TEST(LogicalCPUCount, CountsTheProcessorsTheProcessMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const unsigned count = qel::Multithread::GetLogicalCPUCount();
  EXPECT_EQ(count, static_cast<unsigned>(CPU_COUNT(&allowed)));
  EXPECT_EQ(qel::Multithread::GetLogicalCPUCount(), count);
}

}  // namespace
