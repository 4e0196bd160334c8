// Aligned blocks on the library heap, laid out with a back pointer:
//
//   | lead-in (8 to a + 7 bytes; its last 8 bytes hold the raw address) | payload (n bytes, aligned to a) |
//
// The raw request is n + 8 + a bytes, where a is the alignment raised to at
// least 8. Freeing needs neither the size nor a lookup, only the back pointer.
//
//   void* p = qel::Memory::AllocateAlignedBlock(100, 64);  // 172 bytes from qel::Malloc
//   qel::Memory::FreeAlignedBlock(p);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qel/base/export.h"
#include "qel/memory/allocation.h"

namespace qel::Memory {

/// The raw size that AllocateAlignedBlock requests for `size` bytes at
/// `alignment`, or 0 when that sum does not fit in size_t.
[[nodiscard]] constexpr std::size_t AlignedBlockRawSize(std::size_t size, std::size_t alignment) noexcept {
  const std::size_t effective = alignment > 8 ? alignment : 8;
  std::size_t raw = 0;
  if (__builtin_add_overflow(size, 8 + effective, &raw)) return 0;
  return raw;
}

/// Allocates `size` bytes aligned to `alignment` (a power of two; values
/// below 8 mean 8). Throws Exception::E_NotEnoughMemory on exhaustion and when
/// the raw size would overflow.
[[nodiscard]] QEL_API void* AllocateAlignedBlock(std::size_t size, std::size_t alignment);

/// Frees a block from AllocateAlignedBlock; null does nothing.
inline void FreeAlignedBlock(void* payload) noexcept {
  if (payload == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<char*>(payload) - sizeof(void*), sizeof(void*));
  Free(raw);
}

}  // namespace qel::Memory
