// Zeroing of memory that held key material or hash state, in a way the
// optimiser cannot drop because the memory is about to die.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace qel::detail {

inline void SecureWipe(void* memory, std::size_t size) noexcept {
  std::memset(memory, 0, size);
  // The empty statement claims to read the memory, so the stores above
  // are observable and stay.
  __asm__ __volatile__("" : : "r"(memory) : "memory");
}

template <class T>
inline void SecureWipe(T& object) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                "SecureWipe(object) wipes a plain object in place; pass a pointer with its size instead");
  SecureWipe(&object, sizeof object);
}

}  // namespace qel::detail
