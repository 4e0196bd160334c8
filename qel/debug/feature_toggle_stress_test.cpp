#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/debug/feature_toggle.h"
#include "qel/debug/feature_toggle_service.h"

namespace {

using qel::Debug::EFeatureToggleType;
using qel::Debug::FeatureToggle;
using qel::Debug::GetFeatureToggleSrv;
using qel::Debug::IFeatureToggle;

class FixedDelegate : public qel::Debug::IFeatureToggleDelegate {
 public:
  explicit FixedDelegate(bool answer) : m_answer(answer) {}
  std::optional<bool> GetFeatureState(IFeatureToggle&) override { return m_answer; }
  void OnFeatureStateSet(IFeatureToggle&, bool) override {}

 private:
  bool m_answer;
};

// Queries, forcing, invalidation, listing, and toggles coming and going on
// eight threads, while another swaps the delegate and the restricted switch.
// Run under ThreadSanitizer as well; what it checks there is that every
// access to shared state is ordered.
TEST(FeatureToggleStress, ConcurrentUseStaysConsistent) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::unique_ptr<FeatureToggle>> shared;
  for (int i = 0; i < 16; ++i)
    shared.push_back(std::make_unique<FeatureToggle>(
        "Stress" + std::to_string(i), i % 4 == 0 ? EFeatureToggleType::Restricted : EFeatureToggleType::Standard));

  FixedDelegate yes(true);
  FixedDelegate no(false);
  std::atomic<bool> stop{false};
  std::jthread switcher([&] {
    for (int round = 0; !stop.load(); ++round) {
      GetFeatureToggleSrv().SetDelegate(round % 3 == 0 ? nullptr : round % 3 == 1 ? &yes : &no);
      GetFeatureToggleSrv().SetRestrictedFeaturesAllowed(round % 2 == 0);
    }
  });

  std::vector<std::jthread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        FeatureToggle& toggle = *shared[(t + round) % shared.size()];
        (void)toggle.IsFeatureEnabled();
        switch (round % 5) {
          case 0: GetFeatureToggleSrv().SetFeatureState(toggle.GetName(), true); break;
          case 1: toggle.Invalidate(); break;
          case 2: {
            int live = 0;
            GetFeatureToggleSrv().ForEachFeatureToggle([&](IFeatureToggle&) { ++live; });
            EXPECT_GE(live, 12);  // the twelve unrestricted shared toggles are always listed
            break;
          }
          case 3: {
            // A short-lived toggle of a shared name, as a plugin that comes and goes.
            FeatureToggle local("StressLocal" + std::to_string(t), EFeatureToggleType::Standard);
            (void)local.IsFeatureEnabled();
            GetFeatureToggleSrv().SetFeatureState(local.GetName(), false);
            break;
          }
          default: (void)GetFeatureToggleSrv().GetFeatureState(toggle.GetName()); break;
        }
      }
    });
  workers.clear();
  stop = true;
  switcher.join();

  // After the storm every toggle answers from the sources in force.
  GetFeatureToggleSrv().SetRestrictedFeaturesAllowed(false);
  GetFeatureToggleSrv().SetDelegate(&yes);
  for (const auto& toggle : shared)
    EXPECT_EQ(toggle->IsFeatureEnabled(), toggle->GetType() != EFeatureToggleType::Restricted) << toggle->GetName();
  GetFeatureToggleSrv().SetDelegate(nullptr);
  for (const auto& toggle : shared) EXPECT_FALSE(toggle->IsFeatureEnabled()) << toggle->GetName();
}

}  // namespace
