/*
 * Checks the run id against the clock and the system's process id, the compiler text against this
 * file's own compiler macros, and the unit-test flag through a full cycle.
 */
#include "qel/process/process_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/system_facts.h"

namespace qel {
namespace {

TEST(ProcessInfo, RunIdIsFixedAndEndsWithTheProcessId) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  const WString id = GetExecutionUniqueId();
  EXPECT_EQ(GetExecutionUniqueId(), id);
  EXPECT_EQ(GetProcessId(), qel::testing::SystemProcessId());

  const std::string text(id.begin(), id.end());
  const std::size_t dash = text.find('-');
  ASSERT_NE(dash, std::string::npos) << text;
  const std::string time = text.substr(0, dash);
  ASSERT_FALSE(time.empty());
  // Digits only, so that std::stoll below parses the whole part and does not throw on a stray
  // character.
  ASSERT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << text;
  // The id keeps the time of the first call, which may lie before this test; the extra millisecond
  // covers a tick between reading `now` and a first call made here.
  EXPECT_LE(std::stoll(time), now + 1);
  EXPECT_EQ(text.substr(dash + 1), std::to_string(qel::testing::SystemProcessId()));
}

TEST(ProcessInfo, CompilerVersionNamesTheCompilerThatBuiltTheLibrary) {
#if defined(__clang__)
  // Clang defines the __GNUC__ macros too, so its own are tested first. The comparison holds when
  // the test and the library are built by the same compiler.
  const std::string expected = "Clang compiler version: " + std::to_string(__clang_major__) + "." +
                               std::to_string(__clang_minor__) + "." + std::to_string(__clang_patchlevel__);
#else
  const std::string expected = "GCC compiler version: " + std::to_string(__GNUC__) + "." +
                               std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
#endif
  const String info = GetCompilerVersionInfo();
  EXPECT_EQ(std::string(info.begin(), info.end()), expected);
}

TEST(ProcessInfo, UnitTestModeStartsOffAndHoldsTheLastValue) {
  EXPECT_FALSE(IsUnitTestMode());
  SetUnitTestMode(true);
  EXPECT_TRUE(IsUnitTestMode());
  // Also leaves the flag off for tests that run later in the same process.
  SetUnitTestMode(false);
  EXPECT_FALSE(IsUnitTestMode());
}

}  // namespace
}  // namespace qel
