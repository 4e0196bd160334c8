// Fixed node pools over a caller's buffer: a free list in front of a bump
// pointer. Nothing is ever allocated from a heap unless an overflow
// allocator is asked to.
//
//   alignas(16) unsigned char buffer[4096];
//   qel::Memory::FixedAllocatorWithOverflow nodes(buffer, sizeof buffer, 32, 16);
//   void* a = nodes.allocate(32);  // from the buffer while it lasts,
//   ...                            // then 32-byte blocks from the library heap
//   nodes.deallocate(a, 32);       // back to the pool or to the heap, by address
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "qel/memory/default_allocator.h"

namespace qel::Memory {

/// A pool of equal-sized nodes carved from a caller's buffer.
class FixedPool {
 public:
  /// An empty pool; call init before allocating.
  explicit FixedPool(void* memory = nullptr) noexcept
      : mpHead(nullptr), mpNext(static_cast<Link*>(memory)), mpCapacity(static_cast<Link*>(memory)) {}

  /// Sets up the pool on `memory`: nodes of `nodeSize` bytes (at least one
  /// pointer), rounded up to `alignment` (a power of two), starting at the
  /// first aligned address. A buffer too small for one node gives an empty
  /// pool; so does a node size too large to round up, which node_size()
  /// then reports as given.
  FixedPool(void* memory, std::size_t memorySize, std::size_t nodeSize, std::size_t alignment,
            std::size_t alignmentOffset = 0) noexcept {
    init(memory, memorySize, nodeSize, alignment, alignmentOffset);
  }

  FixedPool(const FixedPool&) = delete;
  FixedPool& operator=(const FixedPool&) = delete;

  void init(void* memory, std::size_t memorySize, std::size_t nodeSize, std::size_t alignment,
            std::size_t /*alignmentOffset*/ = 0) noexcept {
    if (alignment < alignof(Link)) alignment = alignof(Link);
    if (nodeSize < sizeof(Link)) nodeSize = sizeof(Link);
    std::size_t rounded = 0;
    if (__builtin_add_overflow(nodeSize, alignment - 1, &rounded)) {
      // No block can hold such a node: the pool stays empty, and the size
      // stays as asked, so that an overflow allocator refuses it as well.
      memory = nullptr;
    } else {
      nodeSize = rounded & ~(alignment - 1);
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (begin + alignment - 1) & ~(alignment - 1);
    const std::size_t usable = memory != nullptr && first - begin <= memorySize ? memorySize - (first - begin) : 0;
    mpHead = nullptr;
    mpNext = reinterpret_cast<Link*>(first);
    mpCapacity = reinterpret_cast<Link*>(first + (usable / nodeSize) * nodeSize);
    mnNodeSize = nodeSize;
  }

  /// True while a node can be handed out.
  [[nodiscard]] bool can_allocate() const noexcept { return mpHead != nullptr || mpNext != mpCapacity; }

  /// A node, or null when the pool is used up.
  [[nodiscard]] void* allocate() noexcept {
    if (Link* link = mpHead) {
      mpHead = link->mpNext;
      return link;
    }
    if (mpNext == mpCapacity) return nullptr;
    Link* link = mpNext;
    mpNext = reinterpret_cast<Link*>(reinterpret_cast<char*>(mpNext) + mnNodeSize);
    return link;
  }

  /// Returns a node of this pool to its free list.
  void deallocate(void* node) noexcept {
    Link* link = static_cast<Link*>(node);
    link->mpNext = mpHead;
    mpHead = link;
  }

  [[nodiscard]] const char* get_name() const noexcept { return "EASTL fixed_pool"; }
  void set_name(const char*) noexcept {}

  /// The size of one node after rounding (as given when it cannot be rounded).
  [[nodiscard]] std::size_t node_size() const noexcept { return mnNodeSize; }

 protected:
  struct Link {
    Link* mpNext;
  };

  Link* mpHead;      // free list of returned nodes
  Link* mpNext;      // next never-used node
  Link* mpCapacity;  // end of the last whole node
  std::size_t mnNodeSize = 0;
};

/// A FixedPool with the allocator interface; allocate returns null when the
/// pool is used up.
class FixedAllocator : public FixedPool {
 public:
  using FixedPool::FixedPool;

  [[nodiscard]] void* allocate(std::size_t /*size*/, int /*flags*/ = 0) noexcept { return FixedPool::allocate(); }
  [[nodiscard]] void* allocate(std::size_t /*size*/, std::size_t /*alignment*/, std::size_t /*offset*/,
                               int /*flags*/ = 0) noexcept {
    return FixedPool::allocate();
  }
  void deallocate(void* node, std::size_t /*size*/) noexcept { FixedPool::deallocate(node); }
};

/// A FixedPool that overflows into the library heap: once the pool is used
/// up, allocate returns node-sized blocks from DefaultAllocator, aligned as
/// the pool's nodes are (16 bytes at least, the 16-byte rule). Pool nodes and
/// heap blocks never mix: deallocate sorts them by address.
class FixedAllocatorWithOverflow : public FixedPool {
 public:
  explicit FixedAllocatorWithOverflow(void* memory = nullptr) noexcept
      : FixedPool(memory), mpPoolBegin(memory), mpPoolEnd(memory) {}
  FixedAllocatorWithOverflow(void* memory, std::size_t memorySize, std::size_t nodeSize, std::size_t alignment,
                             std::size_t alignmentOffset = 0) noexcept {
    init(memory, memorySize, nodeSize, alignment, alignmentOffset);
  }

  void init(void* memory, std::size_t memorySize, std::size_t nodeSize, std::size_t alignment,
            std::size_t alignmentOffset = 0) noexcept {
    FixedPool::init(memory, memorySize, nodeSize, alignment, alignmentOffset);
    mpPoolBegin = memory;
    mpPoolEnd = static_cast<char*>(memory) + (memory != nullptr ? memorySize : 0);
    mnOverflowAlignment = std::max(alignment, DefaultAllocator::kDefaultAlignment);
  }

  /// A pool node, or an overflow block from the library heap when the pool
  /// is used up. Throws Exception::E_NotEnoughMemory when the heap is
  /// exhausted and when no block can hold a node (a node size too large to
  /// round up).
  [[nodiscard]] void* allocate(std::size_t /*size*/, int /*flags*/ = 0) {
    if (void* node = FixedPool::allocate()) return node;
    return mOverflowAllocator.allocate(mnNodeSize, mnOverflowAlignment, 0);
  }
  [[nodiscard]] void* allocate(std::size_t size, std::size_t /*alignment*/, std::size_t /*offset*/, int flags = 0) {
    return allocate(size, flags);
  }

  /// A node inside the pool's buffer goes onto the free list; any other
  /// non-null block goes back to the overflow allocator.
  void deallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    if (address >= reinterpret_cast<std::uintptr_t>(mpPoolBegin) && address < reinterpret_cast<std::uintptr_t>(mpPoolEnd))
      FixedPool::deallocate(block);
    else
      mOverflowAllocator.deallocate(block, size);
  }

  [[nodiscard]] DefaultAllocator& get_overflow_allocator() noexcept { return mOverflowAllocator; }
  void set_overflow_allocator(const DefaultAllocator& allocator) noexcept { mOverflowAllocator = allocator; }

 private:
  DefaultAllocator mOverflowAllocator;
  void* mpPoolBegin = nullptr;
  void* mpPoolEnd = nullptr;
  std::size_t mnOverflowAlignment = DefaultAllocator::kDefaultAlignment;
};

}  // namespace qel::Memory
