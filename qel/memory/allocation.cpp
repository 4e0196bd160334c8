#include "qel/memory/allocation.h"

#include <mimalloc.h>

#include <cstdlib>

#include "qel/memory/exceptions.h"

namespace qel {

// Constant-initialised: the table is in force before any static constructor
// of any module runs. Sanitizer builds serve the heap from the C library,
// whose blocks AddressSanitizer and LeakSanitizer track; mimalloc's are
// invisible to them.
#if defined(QEL_SYSTEM_HEAP)
constinit detail::HeapTable detail::g_heapTable{std::malloc, std::calloc, std::realloc, std::free};
#else
constinit detail::HeapTable detail::g_heapTable{mi_malloc, mi_calloc, mi_realloc, mi_free};
#endif

void detail::ThrowNotEnoughMemory() { throw Exception::E_NotEnoughMemory(); }

namespace Memory {

HeapFunctions GetHeapFunctions() noexcept {
  return {detail::g_heapTable.malloc.load(), detail::g_heapTable.calloc.load(), detail::g_heapTable.realloc.load(),
          detail::g_heapTable.free.load()};
}

HeapFunctions SetHeapFunctions(const HeapFunctions& functions) noexcept {
  return {detail::g_heapTable.malloc.exchange(functions.malloc), detail::g_heapTable.calloc.exchange(functions.calloc),
          detail::g_heapTable.realloc.exchange(functions.realloc), detail::g_heapTable.free.exchange(functions.free)};
}

}  // namespace Memory

std::size_t GetAllocationSize() noexcept {
  std::size_t committed = 0;
  mi_process_info(nullptr, nullptr, nullptr, nullptr, nullptr, &committed, nullptr, nullptr);
  return committed;
}

std::size_t GetMemoryUsage() noexcept {
  std::size_t resident = 0;
  mi_process_info(nullptr, nullptr, nullptr, &resident, nullptr, nullptr, nullptr, nullptr);
  return resident;
}

void PurgeMemory() noexcept { mi_collect(true); }

}  // namespace qel
