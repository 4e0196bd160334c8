// For the scope guard tests: counts the library allocations and frees of the
// thread that made it, and refuses its allocations while `refuse` is set.
// Other threads pass unseen.
#pragma once

#include <thread>

#include "qel/memory/allocation_hook.h"

namespace qel::test {

class LibraryHeapWatch final : public Memory::AllocationHook {
 public:
  bool OnAllocate(const Memory::AllocationRequest&) noexcept override {
    if (std::this_thread::get_id() != m_owner) return true;
    ++requests;
    return !refuse;
  }
  void OnFree(void*) noexcept override {
    if (std::this_thread::get_id() == m_owner) ++frees;
  }

  int requests = 0;
  int frees = 0;
  bool refuse = false;

 private:
  std::thread::id m_owner = std::this_thread::get_id();
};

}  // namespace qel::test
