// RawPtr<T>: a non-owning pointer, returned by value; it keeps nothing alive.
//
//   qel::RawPtr<qel::IO::PluginOwner> owner = manager.LoadPlugin(path);
//   if (owner) owner->GetPriority();
#pragma once

#include <compare>
#include <cstddef>
#include <type_traits>

namespace qel {

template <class T>
class RawPtr {
 public:
  constexpr RawPtr() noexcept = default;
  constexpr RawPtr(std::nullptr_t) noexcept {}       // NOLINT(google-explicit-constructor)
  constexpr RawPtr(T* pointer) noexcept : m_pointer(pointer) {}  // NOLINT(google-explicit-constructor)
  template <class U>
    requires std::is_convertible_v<U*, T*>
  constexpr RawPtr(RawPtr<U> other) noexcept : m_pointer(other.Get()) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] constexpr T* Get() const noexcept { return m_pointer; }
  constexpr T* operator->() const noexcept { return m_pointer; }
  constexpr T& operator*() const noexcept { return *m_pointer; }
  constexpr explicit operator bool() const noexcept { return m_pointer != nullptr; }

  friend constexpr bool operator==(RawPtr, RawPtr) noexcept = default;
  friend constexpr auto operator<=>(RawPtr, RawPtr) noexcept = default;

 private:
  T* m_pointer = nullptr;
};

}  // namespace qel
