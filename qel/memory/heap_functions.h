// The four functions behind qel::Malloc, qel::Calloc, qel::Realloc and
// qel::Free, and a way to put others in front of them.
//
// The library serves its heap from mimalloc (or from the C library in the
// sanitizer builds, whose tools track only that heap). The facade functions
// are inline and reach the heap through one table exported by the library,
// so a call costs what a direct call into mimalloc costs, and the program
// that calls them never links mimalloc itself.
//
// Replacing the functions is for tests and fault injection: count the
// allocations of an operation, or make the n-th one fail.
//
//   const qel::Memory::HeapFunctions original = qel::Memory::GetHeapFunctions();
//   qel::Memory::SetHeapFunctions({CountingMalloc, original.calloc, original.realloc, original.free});
//   ...
//   qel::Memory::SetHeapFunctions(original);
//
// A replacement must leave every block valid for the functions it replaced:
// blocks allocated before the change are freed after it, and the reverse.
// The simplest sound replacement forwards to the original functions.
#pragma once

#include <atomic>
#include <cstddef>

#include "qel/base/export.h"

namespace qel::Memory {

/// A heap's entry points, with the C library's contracts: null on exhaustion.
struct HeapFunctions {
  void* (*malloc)(std::size_t size);
  void* (*calloc)(std::size_t count, std::size_t size);
  void* (*realloc)(void* block, std::size_t size);
  void (*free)(void* block);
};

/// The functions in force.
[[nodiscard]] QEL_API HeapFunctions GetHeapFunctions() noexcept;

/// Puts `functions` in force for every thread and returns the previous
/// ones. No function may be null.
QEL_API HeapFunctions SetHeapFunctions(const HeapFunctions& functions) noexcept;

}  // namespace qel::Memory

namespace qel::detail {

/// The table the inline facade reads. Acquire loads (a plain load on x86-64):
/// a thread that calls a replacement also sees what was written before it
/// was put in force.
struct HeapTable {
  std::atomic<void* (*)(std::size_t)> malloc;
  std::atomic<void* (*)(std::size_t, std::size_t)> calloc;
  std::atomic<void* (*)(void*, std::size_t)> realloc;
  std::atomic<void (*)(void*)> free;
};

QEL_API extern HeapTable g_heapTable;

/// Raises Exception::E_NotEnoughMemory; out of line, off the hot path.
[[noreturn, gnu::cold]] QEL_API void ThrowNotEnoughMemory();

}  // namespace qel::detail
