// qel::Allocator<T>: the standard-conforming allocator over the library heap
// that every library container uses.
//
//   std::vector<Point, qel::Allocator<Point>> points;  // or qel::Vector<Point>
//
// Memory comes from qel::Malloc and goes back through qel::Free; types aligned
// beyond the heap's default get an aligned block. All instances compare equal,
// so containers may exchange memory freely. Exhaustion throws
// Exception::E_NotEnoughMemory.
#pragma once

#include <cstddef>
#include <limits>
#include <type_traits>

#include "qel/memory/aligned_block.h"
#include "qel/memory/allocation.h"
#include "qel/memory/exceptions.h"

namespace qel {

template <class T>
class Allocator {
  static_assert(!std::is_const_v<T> && !std::is_volatile_v<T> && std::is_object_v<T>,
                "qel::Allocator allocates non-const, non-volatile object types");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  constexpr Allocator() noexcept = default;
  template <class U>
  constexpr Allocator(const Allocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  /// Room for `count` objects of T, uninitialised.
  [[nodiscard]] T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw Exception::E_NotEnoughMemory();
    if constexpr (kOverAligned)
      return static_cast<T*>(Memory::AllocateAlignedBlock(count * sizeof(T), alignof(T)));
    else
      return static_cast<T*>(Malloc(count * sizeof(T)));
  }

  void deallocate(T* block, std::size_t) noexcept {
    if constexpr (kOverAligned)
      Memory::FreeAlignedBlock(block);
    else
      Free(block);
  }

  template <class U>
  friend constexpr bool operator==(const Allocator&, const Allocator<U>&) noexcept {
    return true;
  }

 private:
  static constexpr bool kOverAligned = alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
};

}  // namespace qel
