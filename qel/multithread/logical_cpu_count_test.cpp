/*
 * Checks the library's CPU count against the test support's processor count.
 */
#include "qel/multithread/logical_cpu_count.h"

#include <gtest/gtest.h>

#include "tests/support/system_facts.h"

namespace {

TEST(LogicalCPUCount, CountsTheProcessorsTheProcessMayUse) {
  const unsigned count = qel::Multithread::GetLogicalCPUCount();
  EXPECT_EQ(count, qel::testing::SystemProcessorCount());
  // The second call reads the function's static, initialised by the first call or earlier.
  EXPECT_EQ(qel::Multithread::GetLogicalCPUCount(), count);
}

}  // namespace
