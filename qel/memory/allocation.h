// The library allocator: one heap for the library's memory and for every
// module that uses it, with exhaustion reported as an exception.
//
//   void* block = qel::Malloc(256);   // never null
//   block = qel::Realloc(block, 512); // the old block survives a failure
//   qel::Free(block);
//
// Blocks from these functions go back through qel::Free, never through the C
// library's free or operator delete, and the reverse: the process's own
// malloc, free, new and delete are left untouched. The functions are inline
// over the heap table of heap_functions.h: a pass to the heap plus one null
// test, nothing more.
#pragma once

#include <atomic>
#include <cstddef>

#include "qel/base/export.h"
#include "qel/memory/heap_functions.h"

namespace qel {

/// Allocates `size` bytes (a unique block even for 0). Throws
/// Exception::E_NotEnoughMemory when the heap cannot serve the request.
[[nodiscard]] inline void* Malloc(std::size_t size) {
  void* block = detail::g_heapTable.malloc.load(std::memory_order_acquire)(size);
  if (block == nullptr) [[unlikely]]
    detail::ThrowNotEnoughMemory();
  return block;
}

/// Allocates `size` zero bytes. Throws Exception::E_NotEnoughMemory on
/// exhaustion.
[[nodiscard]] inline void* Calloc(std::size_t size) {
  void* block = detail::g_heapTable.calloc.load(std::memory_order_acquire)(1, size);
  if (block == nullptr) [[unlikely]]
    detail::ThrowNotEnoughMemory();
  return block;
}

/// Resizes `ptr` to `size` bytes, moving it if needed; a null `ptr` allocates,
/// and a `size` of 0 gives a valid minimal block. Throws
/// Exception::E_NotEnoughMemory on exhaustion, and `ptr` then stays valid and
/// unchanged.
[[nodiscard]] inline void* Realloc(void* ptr, std::size_t size) {
  // The C library's realloc(p, 0) frees p and may return null.
  void* block = detail::g_heapTable.realloc.load(std::memory_order_acquire)(ptr, size == 0 ? 1 : size);
  if (block == nullptr) [[unlikely]]
    detail::ThrowNotEnoughMemory();
  return block;
}

/// Returns a block to the library heap; null does nothing.
inline void Free(void* ptr) noexcept { detail::g_heapTable.free.load(std::memory_order_acquire)(ptr); }

/// The memory the process has committed, in bytes.
[[nodiscard]] QEL_API std::size_t GetAllocationSize() noexcept;

/// The process's resident memory, in bytes.
[[nodiscard]] QEL_API std::size_t GetMemoryUsage() noexcept;

/// Gives memory the allocator no longer needs back to the system.
QEL_API void PurgeMemory() noexcept;

}  // namespace qel
