// The library allocator: one heap for the library's memory and for every
// module that uses it, with exhaustion reported as an exception.
//
//   void* block = qel::Malloc(256);   // never null
//   block = qel::Realloc(block, 512); // the old block survives a failure
//   qel::Free(block);
//
// Blocks from these functions go back through qel::Free, never through the C
// library's free or operator delete, and the reverse: the process's own
// malloc, free, new and delete are left untouched.
#pragma once

#include <cstddef>

#include "qel/export.h"

namespace qel {

/// Allocates `size` bytes (a unique block even for 0). Throws
/// Exception::E_NotEnoughMemory when the heap cannot serve the request.
[[nodiscard]] QEL_API void* Malloc(std::size_t size);

/// Allocates `size` zero bytes. Throws Exception::E_NotEnoughMemory on
/// exhaustion.
[[nodiscard]] QEL_API void* Calloc(std::size_t size);

/// Resizes `ptr` to `size` bytes, moving it if needed; a null `ptr` allocates.
/// Throws Exception::E_NotEnoughMemory on exhaustion, and `ptr` then stays
/// valid and unchanged.
[[nodiscard]] QEL_API void* Realloc(void* ptr, std::size_t size);

/// Returns a block to the library heap; null does nothing.
QEL_API void Free(void* ptr) noexcept;

/// The memory the process has committed, in bytes.
[[nodiscard]] QEL_API std::size_t GetAllocationSize() noexcept;

/// The process's resident memory, in bytes.
[[nodiscard]] QEL_API std::size_t GetMemoryUsage() noexcept;

/// Gives memory the allocator no longer needs back to the system.
QEL_API void PurgeMemory() noexcept;

}  // namespace qel
