// NoDestructor<T>: an object that is constructed and never destroyed, for
// the process-wide objects that code running during static destruction may
// still use (another library's destructors may run a shell command, load a
// module or name an exception after ours are gone).
//
//   QEL_LIBRARY_OBJECT(ShellMutex) NoDestructor<std::mutex> g_shellMutex;
//   std::lock_guard lock(*g_shellMutex);
//
//   const Names& TheNames() {
//     static NoDestructor<Names> names;  // built on first use
//     return *names;
//   }
//
// The holder itself is trivially destructible, so that no destructor is
// registered for it at all; the object's memory stays valid until the
// library leaves the process.
#pragma once

#include <new>
#include <utility>

namespace qel::detail {

template <class T>
class NoDestructor {
 public:
  /// Constructs the object from `arguments`.
  template <class... Arguments>
  explicit NoDestructor(Arguments&&... arguments) {
    new (m_storage) T(std::forward<Arguments>(arguments)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  [[nodiscard]] T& operator*() noexcept { return *Get(); }
  [[nodiscard]] const T& operator*() const noexcept { return *Get(); }
  [[nodiscard]] T* operator->() noexcept { return Get(); }
  [[nodiscard]] const T* operator->() const noexcept { return Get(); }
  [[nodiscard]] T* Get() noexcept { return std::launder(reinterpret_cast<T*>(m_storage)); }
  [[nodiscard]] const T* Get() const noexcept { return std::launder(reinterpret_cast<const T*>(m_storage)); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace qel::detail
