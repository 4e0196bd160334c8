// Feature toggle queries against what code would do without toggles.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comparison.h"
#include "qel/debug/feature_toggle.h"
#include "qel/debug/feature_toggle_service.h"

namespace {

using qel::Debug::EFeatureToggleType;
using qel::Debug::FeatureToggle;

FeatureToggle g_benchToggle{"QelBenchCachedToggle", EFeatureToggleType::Standard};
// Stays false throughout; the load is what gets timed, with the acquire order a reader needs to
// see data published before the flag was set.
std::atomic<bool> g_plainFlag{false};

void CachedToggle(benchmark::State& state) {
  (void)g_benchToggle.IsFeatureEnabled();  // computed once, cached from here on
  for (auto _ : state) benchmark::DoNotOptimize(g_benchToggle.IsFeatureEnabled());
}

void PlainAtomic(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_plainFlag.load(std::memory_order_acquire));
}

const qel::bench::Comparison g_cached{
    "cached IsFeatureEnabled", {"FeatureToggle", CachedToggle}, {{"std::atomic<bool> load", 1.0 / 1.5, PlainAtomic}}};

// A first query among 1,000 registered toggles: the registry lookup, the
// command line and the environment, against the hand-made equivalent of a
// name-keyed map and getenv.
std::vector<std::unique_ptr<FeatureToggle>>& ThousandToggles() {
  // Built on the first call and deliberately never deleted, so the toggles stay valid until the
  // process ends, whatever the order of static destruction. Holding them by pointer keeps each
  // toggle's address fixed while the vector grows.
  static auto* toggles = [] {
    auto* made = new std::vector<std::unique_ptr<FeatureToggle>>;
    for (int i = 0; i < 1000; ++i)
      made->push_back(std::make_unique<FeatureToggle>("QelBenchToggle" + std::to_string(i), EFeatureToggleType::Standard));
    return made;
  }();
  return *toggles;
}

void FirstQuery(benchmark::State& state) {
  // Fetched before the loop, so building the thousand toggles is not timed. Index 500 is the
  // toggle named QelBenchToggle500, the name MapAndGetenv looks up.
  FeatureToggle& toggle = *ThousandToggles()[500];
  for (auto _ : state) {
    // Drops the cached answer; without this, every pass after the first would time the cached path
    // that CachedToggle already covers.
    toggle.Invalidate();
    benchmark::DoNotOptimize(toggle.IsFeatureEnabled());
  }
}

void MapAndGetenv(benchmark::State& state) {
  std::map<std::string, bool> switches;
  for (int i = 0; i < 1000; ++i) switches.emplace("QelBenchToggle" + std::to_string(i), false);
  const std::string name = "QelBenchToggle500";
  for (auto _ : state) {
    auto found = switches.find(name);
    const char* value = std::getenv(name.c_str());
    // `found` needs no check against end(), since the loop above inserted this name. With the
    // variable unset, && stops at the null test, so no string is built from a null pointer. The
    // result is stored in the map, as a cache would do.
    benchmark::DoNotOptimize(found->second = value != nullptr && std::string(value) == "1");
  }
}

const qel::bench::Comparison g_firstQuery{
    "first query, 1,000 toggles", {"FeatureToggle", FirstQuery}, {{"std::map + getenv", 0.0, MapAndGetenv}}};

}  // namespace
