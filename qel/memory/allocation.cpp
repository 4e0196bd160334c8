#include "qel/memory/allocation.h"

#include <mimalloc.h>

#include <cstdlib>

#include "qel/memory/exceptions.h"

// Sanitizer builds serve the library heap from the C library, whose blocks
// AddressSanitizer and LeakSanitizer track; mimalloc's are invisible to them.
#if defined(QEL_SYSTEM_HEAP)
#define QEL_HEAP_MALLOC std::malloc
#define QEL_HEAP_CALLOC std::calloc
#define QEL_HEAP_REALLOC std::realloc
#define QEL_HEAP_FREE std::free
#else
#define QEL_HEAP_MALLOC mi_malloc
#define QEL_HEAP_CALLOC mi_calloc
#define QEL_HEAP_REALLOC mi_realloc
#define QEL_HEAP_FREE mi_free
#endif

namespace qel {

namespace {

[[noreturn, gnu::cold]] void ThrowNotEnoughMemory() { throw Exception::E_NotEnoughMemory(); }

}  // namespace

void* Malloc(std::size_t size) {
  void* block = QEL_HEAP_MALLOC(size);
  if (block == nullptr) [[unlikely]]
    ThrowNotEnoughMemory();
  return block;
}

void* Calloc(std::size_t size) {
  void* block = QEL_HEAP_CALLOC(1, size);
  if (block == nullptr) [[unlikely]]
    ThrowNotEnoughMemory();
  return block;
}

void* Realloc(void* ptr, std::size_t size) {
  // The C library's realloc(p, 0) frees p and may return null; the facade
  // promises a valid minimal block instead.
  void* block = QEL_HEAP_REALLOC(ptr, size == 0 ? 1 : size);
  if (block == nullptr) [[unlikely]]
    ThrowNotEnoughMemory();
  return block;
}

void Free(void* ptr) noexcept { QEL_HEAP_FREE(ptr); }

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
