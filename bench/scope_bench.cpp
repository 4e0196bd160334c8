// Scope guards against the guards a user would write by hand: a type-erased
// guard over std::function (the peer to beat), a guard templated on its
// lambda (no type erasure at all, for reference), and for shared guards a
// std::shared_ptr to the std::function guard.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <utility>

#include "comparison.h"
#include "qel/scope/scope_shared.h"

namespace {

// The type-erased guard written by hand.
class FunctionGuard {
 public:
  explicit FunctionGuard(std::function<void()> action) : m_action(std::move(action)) {}
  FunctionGuard(const FunctionGuard&) = delete;
  FunctionGuard& operator=(const FunctionGuard&) = delete;
  ~FunctionGuard() {
    if (m_action) m_action();
  }

 private:
  std::function<void()> m_action;
};

// The guard templated on its callable.
template <class Callable>
class LambdaGuard {
 public:
  explicit LambdaGuard(Callable action) : m_action(std::move(action)) {}
  LambdaGuard(const LambdaGuard&) = delete;
  LambdaGuard& operator=(const LambdaGuard&) = delete;
  ~LambdaGuard() { m_action(); }

 private:
  Callable m_action;
};

// What every guard runs: a counter the optimiser must keep.
struct Work {
  long* counter;
  void operator()() const { benchmark::DoNotOptimize(++*counter); }
};

template <class MakeGuard>
void OneAction(benchmark::State& state, MakeGuard makeGuard) {
  long counter = 0;
  for (auto _ : state) {
    auto guard = makeGuard(Work{&counter});
    benchmark::ClobberMemory();
  }
  if (counter != static_cast<long>(state.iterations())) state.SkipWithError("an action did not run once");
}

const qel::bench::Comparison g_oneAction{
    "guard with one action",
    {"qel::ScopeBase", [](benchmark::State& s) { OneAction(s, [](Work work) { return qel::ScopeBase(work); }); }},
    {{"std::function guard", 1.0,
      [](benchmark::State& s) { OneAction(s, [](Work work) { return FunctionGuard(work); }); }},
     // For reference only: without type erasure the whole guard inlines into
     // its scope, which no guard holding actions of any type can match.
     {"lambda-templated guard", 0.0,
      [](benchmark::State& s) { OneAction(s, [](Work work) { return LambdaGuard<Work>(work); }); }}}};

// Shared guards: a new one with its first owner, a second owner, both let go
// (the action runs once).
template <class MakeShared>
void CreateCopyRelease(benchmark::State& state, MakeShared makeShared) {
  long counter = 0;
  for (auto _ : state) {
    auto first = makeShared(Work{&counter});
    auto second = first;
    benchmark::DoNotOptimize(second);
  }
  if (counter != static_cast<long>(state.iterations())) state.SkipWithError("an action did not run once");
}

// Copies of one long-lived shared guard, each made and let go again.
template <class MakeShared>
void CopyRelease(benchmark::State& state, MakeShared makeShared) {
  long counter = 0;
  {
    const auto shared = makeShared(Work{&counter});
    for (auto _ : state) {
      auto copy = shared;
      benchmark::DoNotOptimize(copy);
    }
  }
  if (counter != 1) state.SkipWithError("the action did not run once");
}

// Lambdas rather than functions, so that both sides inline as a user's code would.
constexpr auto MakeScopeShared = [](Work work) { return qel::ScopeShared(work); };
constexpr auto MakeSharedFunctionGuard = [](Work work) { return std::make_shared<FunctionGuard>(work); };

const qel::bench::Comparison g_sharedCreate{
    "shared guard: create, copy, release",
    {"qel::ScopeShared", [](benchmark::State& s) { CreateCopyRelease(s, MakeScopeShared); }},
    {{"std::shared_ptr<std::function guard>", 1.0,
      [](benchmark::State& s) { CreateCopyRelease(s, MakeSharedFunctionGuard); }}}};

// A copy changes the same atomic use count in the same way on both sides:
// parity, within the noise, is the goal.
const qel::bench::Comparison g_sharedCopy{
    "shared guard: copy, release",
    {"qel::ScopeShared", [](benchmark::State& s) { CopyRelease(s, MakeScopeShared); }},
    {{"std::shared_ptr<std::function guard>", 0.95,
      [](benchmark::State& s) { CopyRelease(s, MakeSharedFunctionGuard); }}}};

}  // namespace
