// AllocatedObject: an empty base that puts every object of a derived class
// on the library heap.
//
//   class Node : public qel::AllocatedObject { ... };
//   Node* node = new Node;  // qel::Malloc; throws E_NotEnoughMemory, never null
//   delete node;            // qel::Free
//
// Deleting through a virtual destructor of a derived class returns the memory
// to qel::Free as well.
#pragma once

#include <cstddef>
#include <new>

#include "qel/memory/aligned_block.h"
#include "qel/memory/allocation.h"

namespace qel {

class AllocatedObject {
 public:
  static void* operator new(std::size_t size) { return Malloc(size); }
  static void operator delete(void* object) noexcept { Free(object); }

  // Over-aligned derived classes would otherwise get a block that is aligned
  // only as far as the heap's default.
  static void* operator new(std::size_t size, std::align_val_t alignment) {
    return Memory::AllocateAlignedBlock(size, static_cast<std::size_t>(alignment));
  }
  static void operator delete(void* object, std::align_val_t) noexcept { Memory::FreeAlignedBlock(object); }

  // Declaring the class-level forms hides the global placement form.
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
};

}  // namespace qel
