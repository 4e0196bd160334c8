/*
 * Puts a rationed allocator in front of the library heap and replays an operation until it gets
 * every allocation it asks for. The four replacement functions share process-wide atomics, so
 * requests from every thread that reach the library heap draw on one budget. A FailingHeap resets
 * those counters, saves the functions in force and installs its own, then puts the saved ones back
 * when destroyed. ForEachAllocationFailure builds one per run and reads the counters while it is
 * still installed.
 */
#include "failing_heap.h"

#include <gtest/gtest.h>

#include <atomic>

#include "qel/memory/exceptions.h"
#include "qel/memory/heap_functions.h"

namespace qel::testing {

namespace {

Memory::HeapFunctions g_original;
std::atomic<long> g_budget{0};
std::atomic<long> g_outstanding{0};
std::atomic<bool> g_refused{false};

// Tests the value before the subtraction: a budget of 2 yields 2 and 1, which pass, then 0, which
// is refused. The counter keeps falling below zero, so later requests are refused too.
bool Take() {
  if (g_budget.fetch_sub(1) > 0) return true;
  g_refused = true;
  return false;
}

void* FailingMalloc(std::size_t size) {
  if (!Take()) return nullptr;
  void* block = g_original.malloc(size);
  if (block != nullptr) ++g_outstanding;
  return block;
}

void* FailingCalloc(std::size_t count, std::size_t size) {
  if (!Take()) return nullptr;
  void* block = g_original.calloc(count, size);
  if (block != nullptr) ++g_outstanding;
  return block;
}

// Only a realloc of null adds a block; resizing an existing one leaves the count alone.
void* FailingRealloc(void* block, std::size_t size) {
  if (!Take()) return nullptr;
  void* moved = g_original.realloc(block, size);
  if (moved != nullptr && block == nullptr) ++g_outstanding;
  return moved;
}

void CountingFree(void* block) {
  if (block != nullptr) --g_outstanding;
  g_original.free(block);
}

}  // namespace

FailingHeap::FailingHeap(long budget) {
  g_budget = budget;
  g_outstanding = 0;
  g_refused = false;
  // The original functions are in place before the failing ones can run.
  g_original = Memory::GetHeapFunctions();
  Memory::SetHeapFunctions({FailingMalloc, FailingCalloc, FailingRealloc, CountingFree});
}

FailingHeap::~FailingHeap() { Memory::SetHeapFunctions(g_original); }

long FailingHeap::Outstanding() { return g_outstanding.load(); }

bool FailingHeap::Refused() { return g_refused.load(); }

// An operation with three allocations is refused at budgets 0, 1 and 2 and returns 3. Exceptions
// of other types pass through to the caller.
long ForEachAllocationFailure(const std::function<void()>& operation) {
  for (long budget = 0; budget < 100000; ++budget) {
    FailingHeap heap(budget);
    bool raised = false;
    try {
      operation();
    } catch (const Exception::E_NotEnoughMemory&) {
      raised = true;
    }
    if (!FailingHeap::Refused()) {
      EXPECT_FALSE(raised);
      return budget;
    }
    EXPECT_EQ(FailingHeap::Outstanding(), 0) << "blocks leaked when allocation " << budget << " failed";
    EXPECT_TRUE(raised) << "allocation " << budget << " was refused but no E_NotEnoughMemory came out";
    if (::testing::Test::HasFailure()) return budget;
  }
  ADD_FAILURE() << "the operation never completed";
  return -1;
}

}  // namespace qel::testing
