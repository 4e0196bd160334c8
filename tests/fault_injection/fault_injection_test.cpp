// The library heap exhausted in the middle of building things: every refusal
// arrives as E_NotEnoughMemory, the object being changed is left as it was,
// and nothing leaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/debug/feature_toggle.h"
#include "qel/debug/feature_toggle_service.h"
#include "qel/io/text/encoding.h"
#include "qel/log/logger.h"
#include "qel/memory/containers.h"
#include "qel/memory/iobject.h"
#include "qel/memory/safe_object.h"
#include "qel/scope/scope_base.h"
#include "tests/support/heap_watch.h"

namespace {

using qel::testing::ForEachAllocationFailure;

// The lambda runs afresh for each refusal point, so setup can be refused too; those exceptions go
// straight to the helper, past the catch blocks.
TEST(FaultInjection, ContainersKeepTheirContentWhenGrowingFails) {
  const long needed = ForEachAllocationFailure([] {
    qel::String text = "kept";
    qel::Vector<qel::String> names{"first"};
    qel::Map<qel::String, int> counts{{"one", 1}};
    // Long enough to outgrow a string's inline buffer, so appending or copying it has to allocate.
    const qel::String long1(200, 'x');
    try {
      text.append(long1);
    } catch (...) {
      EXPECT_EQ(text, "kept");
      // Rethrown because the helper requires each refused run to end in E_NotEnoughMemory.
      throw;
    }
    try {
      names.push_back(long1);
      names.push_back(long1);
    } catch (...) {
      // The size is 1 when the first push_back threw and 2 when the second did, so only the lower
      // bound is checked.
      ASSERT_GE(names.size(), 1u);
      EXPECT_EQ(names.front(), "first");
      throw;
    }
    try {
      counts.emplace(long1, 2);
    } catch (...) {
      EXPECT_EQ(counts.size(), 1u);
      EXPECT_EQ(counts.at("one"), 1);
      throw;
    }
  });
  // Without allocations from the watched heap, the first run would complete and no catch block
  // would be exercised.
  EXPECT_GT(needed, 5);
}

TEST(FaultInjection, ConversionsNeverReturnAPartialResult) {
  ForEachAllocationFailure([] {
    const qel::WString wide = qel::IO::Utf8ToWideString("point cloud \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 and more text");
    // No catch is needed: a refused conversion must throw, so a shortened result that came back
    // normally would fail this comparison.
    EXPECT_EQ(qel::IO::WideToUtf8String(wide.c_str()), "point cloud \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 and more text");
  });
}

class Probe : public qel::IObject {
 public:
  ~Probe() override = default;
};

TEST(FaultInjection, AReferenceStaysAsItWasWhenTheHandleCannotBeMade) {
  Probe kept;
  qel::SafeRef<Probe> ref(&kept);
  ForEachAllocationFailure([&] {
    Probe fresh;
    try {
      ref.Reset(&fresh);
    } catch (...) {
      EXPECT_EQ(ref.TryGet(), &kept);
      throw;
    }
    EXPECT_EQ(ref.TryGet(), &fresh);
    // ref outlives fresh, so it is pointed back at kept before fresh is destroyed.
    ref.Reset(&kept);
  });
}

TEST(FaultInjection, AToggleThatCannotRegisterLeavesNoEntry) {
  (void)qel::Debug::GetFeatureToggleSrv();  // the service itself is made outside the failing heap
  std::vector<std::string> refused;  // std::allocator: not the library heap
  int attempt = 0;
  ForEachAllocationFailure([&] {
    // A new name for each run keeps an entry left by one refusal from being hidden by a later run.
    const std::string name = "FaultToggle" + std::to_string(attempt++);
    try {
      qel::Debug::FeatureToggle toggle(name, qel::Debug::EFeatureToggleType::Standard);
      toggle.SetFeatureEnabled(true);
      EXPECT_TRUE(toggle.IsFeatureEnabled());
    } catch (...) {
      refused.push_back(name);
      throw;
    }
  });
  ASSERT_FALSE(refused.empty());
  for (const std::string& name : refused) {
    EXPECT_EQ(qel::Debug::GetFeatureToggleSrv().GetFeatureState(name), false) << name;
    // A toggle built now under that name is filed and can be switched.
    qel::Debug::FeatureToggle again(name, qel::Debug::EFeatureToggleType::Standard);
    // Set through the service and read through the toggle, so this passes only if the two are
    // connected.
    qel::Debug::GetFeatureToggleSrv().SetFeatureState(name, true);
    EXPECT_TRUE(again.IsFeatureEnabled()) << name;
  }
}

TEST(FaultInjection, AGuardKeepsEveryActionItHadWhenItCannotGrow) {
  ForEachAllocationFailure([] {
    std::vector<int> ran;  // std::allocator: not the library heap
    qel::ScopeBase guard([&ran] { ran.push_back(0); });
    int added = 1;
    try {
      // When Add throws, the increment is skipped and added still holds the number of the action
      // that was refused.
      for (; added <= 8; ++added) guard.Add([&ran, added] { ran.push_back(added); });
    } catch (...) {
      guard.ExecuteNow();
      std::vector<int> expected;
      // Actions run last in, first out, with the constructor's action 0 at the end: if Add 3
      // fails, the expected order is 2, 1, 0.
      for (int action = added - 1; action >= 0; --action) expected.push_back(action);
      EXPECT_EQ(ran, expected) << "the guard lost or gained actions when Add " << added << " failed";
      throw;
    }
  });
}

TEST(FaultInjection, LogHandlesThatCannotBeBuiltLeaveNothingBehind) {
  // Built outside the lambda, so its allocations are neither refused nor counted in needed.
  qel::Log::Logger end(qel::Log::Verbosity::Info);
  const long needed = ForEachAllocationFailure([&end] {
    qel::Log::Logger first(qel::Log::Verbosity::Debug, &end);
    qel::Log::Logger second(qel::Log::Verbosity::Trace, &first);
    second.ToVariable(true, true);
    second.Log(qel::Log::Verbosity::Info, "through the chain");
    qel::Log::Logger moved(std::move(second));
    moved.Log(qel::Log::Verbosity::Debug, "after the move");
  });
  EXPECT_GE(needed, 2) << "each handle owns a logger from the library heap";
}

}  // namespace
