/*
 * Drives the fixed pools through exhaustion, reuse and overflow on small stack buffers. Node
 * counts follow from the buffer sizes, and HeapWatch shows whether a call reached the library
 * heap.
 */
#include "qel/memory/fixed_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "tests/support/heap_watch.h"

namespace {

TEST(FixedPool, HandsOutAlignedNodesUntilTheBufferIsUsedUpThenRecycles) {
  alignas(16) unsigned char buffer[16 * 8 + 5];
  // The odd start forces alignment work. Of the 132 bytes passed, 15 are skipped to reach buffer +
  // 16, leaving 117; nodes of 12 round up to 16, and 117 / 16 gives 7 whole nodes with 5 bytes
  // unused.
  qel::Memory::FixedAllocator pool(buffer + 1, sizeof buffer - 1, 12, 16);
  EXPECT_STREQ(pool.get_name(), "EASTL fixed_pool");
  EXPECT_EQ(pool.node_size(), 16u);
  std::vector<void*> nodes;
  while (void* node = pool.allocate(12)) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node) % 16, 0u);
    EXPECT_GE(static_cast<unsigned char*>(node), buffer + 1);
    EXPECT_LE(static_cast<unsigned char*>(node) + 16, buffer + sizeof buffer);
    nodes.push_back(node);
  }
  EXPECT_EQ(nodes.size(), 7u);  // the first 15 bytes go to alignment
  EXPECT_FALSE(pool.can_allocate());
  pool.deallocate(nodes[3], 12);
  EXPECT_TRUE(pool.can_allocate());
  // The never-used part is exhausted, so this node can only come from the free list.
  EXPECT_EQ(pool.allocate(12), nodes[3]);
}

TEST(FixedPool, BufferTooSmallForOneNodeOrANodeSizeTooLargeToRoundIsEmpty) {
  alignas(16) unsigned char buffer[64];
  // Here 8 / 32 is zero nodes, so the next and end pointers coincide and allocation gives null.
  qel::Memory::FixedPool small(buffer, 8, 32, 16);
  EXPECT_FALSE(small.can_allocate());
  EXPECT_EQ(small.allocate(), nullptr);
  // Adding 15 to the largest size_t overflows, which makes init drop the buffer and leave no
  // usable bytes.
  qel::Memory::FixedPool huge(buffer, sizeof buffer, static_cast<std::size_t>(-1), 16);
  EXPECT_FALSE(huge.can_allocate());
  EXPECT_EQ(huge.allocate(), nullptr);
}

TEST(FixedAllocatorWithOverflow, PoolAndHeapNodesNeverMix) {
  alignas(16) unsigned char buffer[32 * 4];
  qel::Memory::FixedAllocatorWithOverflow nodes(buffer, sizeof buffer, 32, 16);
  const auto inPool = [&](void* p) {
    return static_cast<unsigned char*>(p) >= buffer && static_cast<unsigned char*>(p) < buffer + sizeof buffer;
  };
  std::vector<void*> pooled;
  std::vector<void*> overflow;
  // The 128-byte buffer holds four 32-byte nodes, so six of the ten requests overflow.
  for (int i = 0; i < 10; ++i) {
    void* node = nodes.allocate(32);
    (inPool(node) ? pooled : overflow).push_back(node);
  }
  ASSERT_EQ(pooled.size(), 4u);
  ASSERT_EQ(overflow.size(), 6u);
  for (void* node : overflow) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node) % 16, 0u);

  // Freeing heap nodes must not feed the pool, and freeing a pool node must
  // never reach the heap.
  {
    qel::testing::HeapWatch heap;
    nodes.deallocate(pooled[0], 32);
    EXPECT_EQ(heap.frees, 0);
    EXPECT_EQ(nodes.allocate(32), pooled[0]);
    EXPECT_EQ(heap.requests, 0);
    for (void* node : overflow) nodes.deallocate(node, 32);
    EXPECT_EQ(heap.frees, static_cast<long>(overflow.size()));
  }
  // pooled[0] was taken again above, so the pool is empty; a heap block wrongly put on its free
  // list would come out here.
  void* next = nodes.allocate(32);
  EXPECT_FALSE(inPool(next)) << "a heap node went onto the pool's free list";
  nodes.deallocate(next, 32);
  nodes.deallocate(pooled[2], 32);
  EXPECT_EQ(nodes.allocate(32), pooled[2]);
  for (void* node : pooled) nodes.deallocate(node, 32);
  nodes.deallocate(nullptr, 32);
}

}  // namespace
