/*
 * Holds the process-wide default allocator in an atomic pointer, which starts at a shared
 * instance.
 */
#include "qel/memory/default_allocator.h"

#include <atomic>

namespace qel::Memory {

namespace {

DefaultAllocator g_processAllocator;  // stateless: nothing to construct or destroy
std::atomic<DefaultAllocator*> g_defaultAllocator{&g_processAllocator};

}  // namespace

DefaultAllocator* GetDefaultAllocator() noexcept { return g_defaultAllocator.load(std::memory_order_acquire); }

DefaultAllocator* SetDefaultAllocator(DefaultAllocator* allocator) noexcept {
  // The exchange hands back the previous pointer in one step, so concurrent callers cannot both
  // receive the same one.
  return g_defaultAllocator.exchange(allocator, std::memory_order_acq_rel);
}

}  // namespace qel::Memory
