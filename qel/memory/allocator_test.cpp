/*
 * Checks that containers and class-level new draw on the library heap and get the alignment their
 * types ask for. Ordinary types go straight to qel::Malloc, while over-aligned ones take the
 * aligned block path, chosen at compile time from alignof.
 */
#include "qel/memory/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "qel/memory/allocated_object.h"
#include "qel/memory/containers.h"
#include "tests/support/heap_watch.h"

namespace {

struct alignas(64) CacheLine {
  unsigned char bytes[64];
};

TEST(Allocator, ContainersWorkAndAllInstancesAreEqual) {
  qel::Vector<int> numbers;
  for (int i = 0; i < 10000; ++i) numbers.push_back(i);
  EXPECT_EQ(numbers[9999], 9999);

  qel::String text(1000, 'x');
  text += "tail";
  EXPECT_EQ(text.size(), 1004u);

  qel::WString wide = L"wide text that does not fit the small buffer";
  EXPECT_EQ(wide.substr(0, 4), L"wide");

  qel::Map<qel::String, int> counts;
  counts["b"] = 2;
  counts["a"] = 1;
  EXPECT_EQ(counts.begin()->first, "a");

  EXPECT_TRUE(qel::Allocator<int>() == qel::Allocator<double>());
}

TEST(Allocator, OverAlignedTypesAreAligned) {
  // The sizes run 7, 21, 63, 189, 567, so the storage is reallocated repeatedly and alignment is
  // checked at new addresses.
  qel::Vector<CacheLine> lines(7);
  for (int round = 0; round < 4; ++round) {
    lines.resize(lines.size() * 3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lines.data()) % 64, 0u);
  }
}

TEST(Allocator, ImpossibleCountRaisesNotEnoughMemory) {
  qel::Allocator<std::uint64_t> allocator;
  // The limit for 8-byte elements is the maximum divided by 8; this count is about twice that and
  // is refused before the multiplication can wrap.
  EXPECT_THROW((void)allocator.allocate(std::numeric_limits<std::size_t>::max() / 4),
               qel::Exception::E_NotEnoughMemory);
}

struct Object : qel::AllocatedObject {
  int value = 7;
};
struct alignas(128) WideObject : qel::AllocatedObject {
  int value = 9;
};

TEST(AllocatedObject, NewAndDeleteGoThroughTheLibraryHeap) {
  qel::testing::HeapWatch heap;
  auto* object = new Object;
  EXPECT_EQ(object->value, 7);
  delete object;
  auto* wide = new WideObject;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 128, 0u);
  delete wide;
  // One request per object: the aligned form also makes a single call to the heap, with its
  // overhead included.
  EXPECT_EQ(heap.requests, 2);
  EXPECT_EQ(heap.frees, 2);
  alignas(Object) unsigned char place[sizeof(Object)];
  auto* placed = new (place) Object;
  EXPECT_EQ(placed->value, 7);
  // The storage is on the stack, so the object is destroyed by hand and never deleted.
  placed->~Object();
}

}  // namespace
