// Test support: the library heap watched, and made to run out on purpose.
//
//   qel::testing::HeapWatch heap;         // this thread's library allocations are counted
//   RunCode();
//   EXPECT_EQ(heap.requests, 1);
//   heap.refuse = true;                   // from now on they are refused
//
//   qel::testing::ForEachAllocationFailure([&] { ...operation... });
//
// A watch forwards to the functions in force when it was made, so blocks
// stay valid across its life. Other threads pass unseen. One watch at a time.
#pragma once

#include <functional>

#include "qel/memory/heap_functions.h"

namespace qel::testing {

class HeapWatch {
 public:
  HeapWatch();
  ~HeapWatch();
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;

  long requests = 0;     // allocation requests (malloc, calloc, realloc)
  long frees = 0;        // frees of a block
  long outstanding = 0;  // blocks served and not yet freed (a block from before the watch counts -1 when freed)
  bool refuse = false;   // refuse every request from now on
  long budget = -1;      // when not negative: requests served before every further one is refused
  bool refused = false;  // whether a request was refused

 private:
  static bool Admit();
  static void* Malloc(std::size_t size);
  static void* Calloc(std::size_t count, std::size_t size);
  static void* Realloc(void* block, std::size_t size);
  static void Free(void* block);

  Memory::HeapFunctions m_previous;
};

/// Runs `operation` with the first 0, 1, 2, ... library allocations of this
/// thread served and the next refused, until a run completes with no
/// refusal. Each refused run must throw Exception::E_NotEnoughMemory and
/// leave no block behind once it threw (what it built are its own locals,
/// gone by then). Returns the number of allocations the operation needs.
long ForEachAllocationFailure(const std::function<void()>& operation);

}  // namespace qel::testing
