/*
 * Counts the library allocations of one thread and can refuse them, either at once or after a
 * budget is spent. The installed functions are shared by all threads, but each finds its watch
 * through a thread-local pointer and simply forwards when there is none. Every allocation passes
 * Admit first, then goes to the functions saved in g_forward. ForEachAllocationFailure builds a
 * new watch for each budget, so the counts start at zero each time.
 */
#include "tests/support/heap_watch.h"

#include <gtest/gtest.h>

#include "qel/memory/exceptions.h"

namespace qel::testing {

namespace {

// Read by every thread that allocates while a watch is on; written before
// the watch's functions are put in force.
Memory::HeapFunctions g_forward{};
thread_local HeapWatch* t_watch = nullptr;

}  // namespace

// The forwarding table and the thread's pointer are set before the functions are installed, since
// an allocation may use both from then on.
HeapWatch::HeapWatch() : m_previous(Memory::GetHeapFunctions()) {
  g_forward = m_previous;
  t_watch = this;
  Memory::SetHeapFunctions({&HeapWatch::Malloc, &HeapWatch::Calloc, &HeapWatch::Realloc, &HeapWatch::Free});
}

HeapWatch::~HeapWatch() {
  Memory::SetHeapFunctions(m_previous);
  t_watch = nullptr;
}

// The request is counted before it is compared: with a budget of 2, requests 1 and 2 are served
// and the third is refused. Refused requests count as well.
bool HeapWatch::Admit() {
  HeapWatch* watch = t_watch;
  if (watch == nullptr) return true;
  ++watch->requests;
  if (watch->refuse || (watch->budget >= 0 && watch->requests > watch->budget)) {
    watch->refused = true;
    return false;
  }
  return true;
}

void* HeapWatch::Malloc(std::size_t size) {
  if (!Admit()) return nullptr;
  void* block = g_forward.malloc(size);
  if (block != nullptr && t_watch != nullptr) ++t_watch->outstanding;
  return block;
}

void* HeapWatch::Calloc(std::size_t count, std::size_t size) {
  if (!Admit()) return nullptr;
  void* block = g_forward.calloc(count, size);
  if (block != nullptr && t_watch != nullptr) ++t_watch->outstanding;
  return block;
}

// A resized block was counted when it was first served, so only a realloc of null adds one.
void* HeapWatch::Realloc(void* block, std::size_t size) {
  if (!Admit()) return nullptr;
  void* moved = g_forward.realloc(block, size);
  if (moved != nullptr && block == nullptr && t_watch != nullptr) ++t_watch->outstanding;
  return moved;
}

void HeapWatch::Free(void* block) {
  if (block != nullptr && t_watch != nullptr) {
    ++t_watch->frees;
    --t_watch->outstanding;
  }
  g_forward.free(block);
}

long ForEachAllocationFailure(const std::function<void()>& operation) {
  for (long budget = 0; budget < 100000; ++budget) {
    HeapWatch heap;
    heap.budget = budget;
    bool raised = false;
    try {
      operation();
    } catch (const Exception::E_NotEnoughMemory&) {
      raised = true;
    }
    // A run without a refusal ends the search, and its budget equals the number of requests the
    // operation made.
    if (!heap.refused) {
      EXPECT_FALSE(raised);
      return budget;
    }
    EXPECT_TRUE(raised) << "allocation " << budget << " was refused but no E_NotEnoughMemory came out";
    EXPECT_EQ(heap.outstanding, 0) << "blocks leaked when allocation " << budget << " failed";
    if (::testing::Test::HasFailure()) return budget;
  }
  ADD_FAILURE() << "the operation never completed";
  return -1;
}

}  // namespace qel::testing
