// For the scope guard tests: while a LibraryHeapWatch lives, the library
// allocations and frees of the thread that made it are counted, and its
// allocations are refused while `refuse` is set. Other threads pass unseen.
// One watch at a time.
#pragma once

#include <cstddef>

#include "qel/memory/heap_functions.h"

namespace qel::test {

class LibraryHeapWatch {
 public:
  LibraryHeapWatch() {
    s_original = Memory::GetHeapFunctions();
    t_watch = this;
    Memory::SetHeapFunctions({&WatchedMalloc, &WatchedCalloc, &WatchedRealloc, &WatchedFree});
  }
  ~LibraryHeapWatch() {
    Memory::SetHeapFunctions(s_original);
    t_watch = nullptr;
  }
  LibraryHeapWatch(const LibraryHeapWatch&) = delete;
  LibraryHeapWatch& operator=(const LibraryHeapWatch&) = delete;

  int requests = 0;
  int frees = 0;
  bool refuse = false;

 private:
  static bool Admit() {
    if (t_watch == nullptr) return true;
    ++t_watch->requests;
    return !t_watch->refuse;
  }
  static void* WatchedMalloc(std::size_t size) { return Admit() ? s_original.malloc(size) : nullptr; }
  static void* WatchedCalloc(std::size_t count, std::size_t size) {
    return Admit() ? s_original.calloc(count, size) : nullptr;
  }
  static void* WatchedRealloc(void* block, std::size_t size) {
    return Admit() ? s_original.realloc(block, size) : nullptr;
  }
  static void WatchedFree(void* block) {
    if (t_watch != nullptr && block != nullptr) ++t_watch->frees;
    s_original.free(block);
  }

  static inline Memory::HeapFunctions s_original{};
  static inline thread_local LibraryHeapWatch* t_watch = nullptr;
};

}  // namespace qel::test
