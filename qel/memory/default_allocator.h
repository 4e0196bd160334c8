// The node allocators of the library, with the member names node-based code
// expects (allocate, deallocate, get_name, set_name).
//
//   qel::Memory::DefaultAllocator allocator;
//   void* node = allocator.allocate(48);         // 16-byte aligned, never null
//   void* wide = allocator.allocate(48, 64, 0);  // 64-byte aligned
//   allocator.deallocate(node, 48);
//   allocator.deallocate(wide, 48);
//
// DefaultAllocator serves every block with the back-pointer layout of
// aligned_block.h (n + 24 bytes at the default alignment of 16), so
// deallocation needs no size. DummyAllocator serves nothing. The process-wide
// default allocator pointer starts at one shared DefaultAllocator.
#pragma once

#include <cstddef>

#include "qel/base/export.h"
#include "qel/memory/aligned_block.h"

namespace qel::Memory {

/// The library heap behind the back-pointer block layout. Stateless: every
/// instance serves the same heap and compares equal.
class DefaultAllocator {
 public:
  static constexpr std::size_t kDefaultAlignment = 16;

  explicit DefaultAllocator(const char* /*name*/ = nullptr) noexcept {}
  DefaultAllocator(const DefaultAllocator&, const char* /*name*/) noexcept {}
  DefaultAllocator(const DefaultAllocator&) noexcept = default;
  DefaultAllocator& operator=(const DefaultAllocator&) noexcept = default;

  /// `size` bytes aligned to 16. Throws Exception::E_NotEnoughMemory.
  [[nodiscard]] void* allocate(std::size_t size, int /*flags*/ = 0) {
    return AllocateAlignedBlock(size, kDefaultAlignment);
  }
  /// `size` bytes aligned to `alignment` (a power of two; below 8 means 8);
  /// `offset` and `flags` are ignored. Throws Exception::E_NotEnoughMemory.
  [[nodiscard]] void* allocate(std::size_t size, std::size_t alignment, std::size_t /*offset*/, int /*flags*/ = 0) {
    return AllocateAlignedBlock(size, alignment);
  }
  /// Frees a block of either allocate form; null does nothing.
  void deallocate(void* block, std::size_t /*size*/) noexcept { FreeAlignedBlock(block); }

  [[nodiscard]] const char* get_name() const noexcept { return "EASTL"; }
  void set_name(const char* /*name*/) noexcept {}

  friend bool operator==(const DefaultAllocator&, const DefaultAllocator&) noexcept { return true; }
};

/// An allocator that has nothing to give: allocate returns null.
class DummyAllocator {
 public:
  explicit DummyAllocator(const char* /*name*/ = nullptr) noexcept {}
  DummyAllocator(const DummyAllocator&, const char* /*name*/) noexcept {}
  DummyAllocator(const DummyAllocator&) noexcept = default;
  DummyAllocator& operator=(const DummyAllocator&) noexcept = default;

  [[nodiscard]] void* allocate(std::size_t, int = 0) noexcept { return nullptr; }
  [[nodiscard]] void* allocate(std::size_t, std::size_t, std::size_t, int = 0) noexcept { return nullptr; }
  void deallocate(void*, std::size_t) noexcept {}

  [[nodiscard]] const char* get_name() const noexcept { return ""; }
  void set_name(const char*) noexcept {}

  friend bool operator==(const DummyAllocator&, const DummyAllocator&) noexcept { return true; }
};

/// The process-wide default allocator; never null unless the application
/// installed null.
[[nodiscard]] QEL_API DefaultAllocator* GetDefaultAllocator() noexcept;

/// Installs `allocator` as the process-wide default and returns the previous one.
QEL_API DefaultAllocator* SetDefaultAllocator(DefaultAllocator* allocator) noexcept;

}  // namespace qel::Memory
