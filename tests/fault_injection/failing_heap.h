// A library heap that runs out on purpose, for fault-injection tests.
//
//   qel::testing::ForEachAllocationFailure([&] {
//     qel::String text = "abc";
//     ...operation that allocates...
//   });
//
// ForEachAllocationFailure runs the operation again and again, letting the
// first 0, 1, 2, ... allocations succeed and failing the next one, until the
// operation succeeds without a failure; each failing run must end in
// Exception::E_NotEnoughMemory and leave no block behind.
#pragma once

#include <functional>

namespace qel::testing {

/// Installs a heap in front of the library heap that serves `budget`
/// allocations and then fails every further one; restores the heap when
/// destroyed. One at a time.
class FailingHeap {
 public:
  explicit FailingHeap(long budget);
  ~FailingHeap();
  FailingHeap(const FailingHeap&) = delete;
  FailingHeap& operator=(const FailingHeap&) = delete;

  /// Blocks allocated through it and not yet freed.
  [[nodiscard]] static long Outstanding();
  /// Whether an allocation was refused.
  [[nodiscard]] static bool Refused();
};

/// Runs `operation` under FailingHeap(0), FailingHeap(1), ... until a run
/// completes with no refusal. Each refused run must throw
/// Exception::E_NotEnoughMemory and leave Outstanding() at 0 once it threw
/// (what it built are its own locals, gone by then). Returns the number of
/// allocations the operation needs.
long ForEachAllocationFailure(const std::function<void()>& operation);

}  // namespace qel::testing
