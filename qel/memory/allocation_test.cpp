/*
 * Exercises the library heap from the bottom up: the plain functions that call through the heap
 * table, the aligned blocks built on them, and the node allocators built on those. Failures are
 * provoked with sizes no heap can serve, with sizes that overflow once the block overhead is
 * added, and finally with a replacement malloc that returns null on demand. The heap table and the
 * default allocator pointer are shared by the whole process, so a test that changes one puts the
 * former value back before it ends.
 */
#include "qel/memory/allocation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

#include "qel/memory/default_allocator.h"
#include "qel/memory/exceptions.h"
#include "qel/memory/heap_functions.h"

namespace {

// The largest size_t: no heap can serve it, and adding any block overhead to it or to a value
// close below it wraps around.
constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();

TEST(Allocation, ZeroByteBlocksAreUniqueAndFreeable) {
  void* first = qel::Malloc(0);
  void* second = qel::Malloc(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both blocks are still held at this point; after a free the heap could hand out the same
  // address again.
  EXPECT_NE(first, second);
  qel::Free(first);
  qel::Free(second);
  qel::Free(nullptr);
}

TEST(Allocation, CallocZeroFills) {
  constexpr std::size_t kSize = 4096;
  // Dirty a block first so that a recycled one would show stale bytes.
  void* dirty = qel::Malloc(kSize);
  std::memset(dirty, 0xAB, kSize);
  qel::Free(dirty);
  auto* bytes = static_cast<unsigned char*>(qel::Calloc(kSize));
  for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  qel::Free(bytes);
}

TEST(Allocation, ReallocGrowsKeepsContentAndHandlesNullAndZero) {
  auto* block = static_cast<char*>(qel::Realloc(nullptr, 8));
  // Eight bytes take in the terminator, so the string comparison after the move is valid.
  std::memcpy(block, "qelbase", 8);
  block = static_cast<char*>(qel::Realloc(block, 1 << 20));
  EXPECT_STREQ(block, "qelbase");
  // Realloc turns the size 0 into 1, so the old block is replaced by a live one that still has to
  // be freed.
  void* minimal = qel::Realloc(block, 0);
  EXPECT_NE(minimal, nullptr);
  qel::Free(minimal);
}

TEST(Allocation, ExhaustionRaisesNotEnoughMemory) {
  EXPECT_THROW((void)qel::Malloc(kHuge), qel::Exception::E_NotEnoughMemory);
  EXPECT_THROW((void)qel::Calloc(kHuge), qel::Exception::E_NotEnoughMemory);
  EXPECT_THROW((void)qel::Realloc(nullptr, kHuge), qel::Exception::E_NotEnoughMemory);
}

TEST(Allocation, FailedReallocKeepsTheOldBlock) {
  auto* block = static_cast<char*>(qel::Malloc(16));
  std::memcpy(block, "still here", 11);
  // The exception leaves the block with the test, which can still read it and must free it.
  EXPECT_THROW((void)qel::Realloc(block, kHuge), qel::Exception::E_NotEnoughMemory);
  EXPECT_STREQ(block, "still here");
  qel::Free(block);
}

TEST(Allocation, FiguresAreNonZeroAndPurgeIsHarmless) {
  void* block = qel::Malloc(8 << 20);
  // Writing to all 8 MiB makes the system back the pages with memory, so that the figures can
  // reflect them.
  std::memset(block, 1, 8 << 20);
#if !defined(QEL_SYSTEM_HEAP)
  // Both figures are asked of mimalloc, which does not serve the heap when QEL_SYSTEM_HEAP is
  // defined.
  EXPECT_GE(qel::GetAllocationSize(), 8u << 20);
  EXPECT_GT(qel::GetMemoryUsage(), 0u);
#endif
  qel::Free(block);
  qel::PurgeMemory();
  void* after = qel::Malloc(64);  // the heap still serves after a purge
  qel::Free(after);
}

// The layout callers in other modules depend on: raw request n + 8 + a,
// payload aligned to a, raw address in the 8 bytes in front of it.
TEST(AlignedBlock, LayoutForEveryAlignment) {
  // Requests below 8 are raised to 8, so the expected sizes and addresses follow the effective
  // alignment.
  struct Case {
    std::size_t requested;
    std::size_t effective;
  };
  for (const Case c : {Case{1, 8}, Case{4, 8}, Case{8, 8}, Case{16, 16}, Case{64, 64}, Case{4096, 4096}}) {
    constexpr std::size_t kSize = 100;
    EXPECT_EQ(qel::Memory::AlignedBlockRawSize(kSize, c.requested), kSize + 8 + c.effective);
    void* payload = qel::Memory::AllocateAlignedBlock(kSize, c.requested);
    const auto address = reinterpret_cast<std::uintptr_t>(payload);
    EXPECT_EQ(address % c.effective, 0u) << "alignment " << c.requested;
    std::uintptr_t raw = 0;
    std::memcpy(&raw, reinterpret_cast<void*>(address - 8), sizeof raw);
    EXPECT_GE(address - raw, 8u);
    // At alignment 64 the raw block has 172 bytes and the payload starts 8 to 71 bytes in, so its
    // 100 bytes end at offset 171 at the latest.
    EXPECT_LE(address + kSize, raw + kSize + 8 + c.effective);
    std::memset(payload, 0x5A, kSize);
    qel::Memory::FreeAlignedBlock(payload);
  }
  EXPECT_EQ(qel::Memory::AlignedBlockRawSize(24, 0), 24u + 16u);
}

TEST(AlignedBlock, OverflowingRequestRaisesInsteadOfWrapping) {
  // The overhead is 72 bytes, so with a 64-bit size_t the sum would wrap to 61 and a far too small
  // block would be handed out. The 0 reports the overflow instead.
  EXPECT_EQ(qel::Memory::AlignedBlockRawSize(kHuge - 10, 64), 0u);
  EXPECT_THROW((void)qel::Memory::AllocateAlignedBlock(kHuge - 10, 64), qel::Exception::E_NotEnoughMemory);
  qel::Memory::DefaultAllocator allocator;
  // The default alignment of 16 adds 24 bytes, enough to overflow from 20 below the maximum.
  EXPECT_THROW((void)allocator.allocate(kHuge - 20), qel::Exception::E_NotEnoughMemory);
  EXPECT_THROW((void)allocator.allocate(kHuge, 16, 0), qel::Exception::E_NotEnoughMemory);
}

TEST(DefaultAllocator, DefaultFormUsesSixteenByteRuleAndDeallocatesWithoutSize) {
  qel::Memory::DefaultAllocator allocator("ignored");
  EXPECT_STREQ(allocator.get_name(), "EASTL");
  std::set<void*> blocks;
  for (std::size_t size : {0u, 1u, 24u, 1000u}) {
    void* block = allocator.allocate(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    blocks.insert(block);
  }
  EXPECT_EQ(blocks.size(), 4u);
  // The size passed is 0 for each block, whatever was allocated: freeing relies on the back
  // pointer alone.
  for (void* block : blocks) allocator.deallocate(block, 0);
  allocator.deallocate(nullptr, 12);
}

TEST(DefaultAllocator, ProcessWideDefaultCanBeReplacedAndRestored) {
  qel::Memory::DefaultAllocator* original = qel::Memory::GetDefaultAllocator();
  ASSERT_NE(original, nullptr);
  qel::Memory::DefaultAllocator mine;
  EXPECT_EQ(qel::Memory::SetDefaultAllocator(&mine), original);
  EXPECT_EQ(qel::Memory::GetDefaultAllocator(), &mine);
  // The local allocator must be uninstalled before the test returns, or the process-wide pointer
  // would dangle.
  EXPECT_EQ(qel::Memory::SetDefaultAllocator(original), &mine);
}

TEST(DummyAllocator, ServesNothing) {
  qel::Memory::DummyAllocator dummy;
  // Unlike DefaultAllocator, exhaustion is a null return here and not an exception, so callers
  // must test the result.
  EXPECT_EQ(dummy.allocate(16), nullptr);
  EXPECT_EQ(dummy.allocate(16, 64, 0), nullptr);
  EXPECT_STREQ(dummy.get_name(), "");
  dummy.deallocate(nullptr, 16);
}

}  // namespace

namespace {

// The counters live outside the test because the heap table holds plain function pointers, and a
// lambda converts to one only without captures.
std::atomic<int> g_counted{0};
std::atomic<int> g_failAfter{-1};  // -1: never fail

TEST(HeapFunctions, ReplacementsSeeEveryAllocationAndCanFailOne) {
  // Forward to the functions in force, so that blocks stay valid across the change.
  static qel::Memory::HeapFunctions original;
  // The functions must be read before the exchange; otherwise the replacement would forward to
  // itself.
  original = qel::Memory::GetHeapFunctions();
  const qel::Memory::HeapFunctions counting{
      [](std::size_t size) -> void* {
        // With one allocation counted and the limit at 1, the next request returns null before it
        // is counted, and qel::Malloc turns that null into the exception.
        if (g_failAfter.load() >= 0 && g_counted.load() >= g_failAfter.load()) return nullptr;
        g_counted.fetch_add(1);
        return original.malloc(size);
      },
      original.calloc, original.realloc, original.free};
  void* before = qel::Malloc(32);
  EXPECT_EQ(qel::Memory::SetHeapFunctions(counting).malloc, original.malloc);
  void* during = qel::Malloc(32);
  EXPECT_EQ(g_counted.load(), 1);
  g_failAfter = 1;
  EXPECT_THROW((void)qel::Malloc(32), qel::Exception::E_NotEnoughMemory);
  qel::Memory::SetHeapFunctions(original);
  qel::Free(before);
  qel::Free(during);
  void* after = qel::Malloc(32);
  // The count stays at 1, which shows that the restored table no longer reaches the replacement.
  EXPECT_EQ(g_counted.load(), 1);
  qel::Free(after);
}

}  // namespace
