// ActionList: the pending actions of one scope guard (ScopeBase), in the
// order in which they were added. Room for one action lives inside the list
// itself, so a guard with a single action allocates nothing; beyond that the
// storage comes from the library allocator and doubles as it grows.
//
// Used through ScopeBase, never on its own:
//
//   qel::ScopeBase guard([&] { Restore(); });  // held inside the guard
//   guard.Add([&] { Notify(); });              // now two, on the library heap
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "qel/base/export.h"

namespace qel {

/// A deferred action: a move-only callable without arguments and without
/// result, invoked as an rvalue, so that it runs at most once.
using ScopeAction = std::move_only_function<void() &&>;

}  // namespace qel

namespace qel::detail {

class QEL_API ActionList {
 public:
  ActionList() noexcept {}  // NOLINT(modernize-use-equals-default): the union member stays unconstructed

  /// Takes over `other`'s actions and storage; `other` is left empty.
  ActionList(ActionList&& other) noexcept { Adopt(other); }

  ActionList(const ActionList&) = delete;
  ActionList& operator=(const ActionList&) = delete;
  ActionList& operator=(ActionList&&) = delete;

  /// Destroys the remaining actions without running them.
  ~ActionList() {
    Clear();
    ReleaseStorage();
  }

  [[nodiscard]] bool Empty() const noexcept { return m_size == 0; }

  /// Appends the action made from `callable`; an empty action is not kept.
  /// Throws Exception::E_NotEnoughMemory when the storage cannot grow: the
  /// list is then unchanged and `callable` untouched.
  template <class Callable>
  void Append(Callable&& callable) {
    // An action known to be empty is ignored before the storage grows for it.
    if constexpr (std::is_constructible_v<bool, const std::remove_cvref_t<Callable>&>)
      if (!static_cast<bool>(callable)) return;
    if (m_size == m_capacity) Reserve(std::size_t{m_size} + 1);
    ScopeAction* slot = Data() + m_size;
    std::construct_at(slot, std::forward<Callable>(callable));
    if (!*slot) {
      std::destroy_at(slot);
      return;
    }
    ++m_size;
  }

  /// Appends `other`'s actions, in their order, after this list's and leaves
  /// `other` empty; appending a list to itself changes nothing. Throws
  /// Exception::E_NotEnoughMemory when the storage cannot grow: both lists
  /// are then unchanged.
  void AppendFrom(ActionList& other);

  /// Takes over `other`'s actions and storage. This list must be empty.
  void TakeOver(ActionList& other) noexcept {
    ReleaseStorage();
    Adopt(other);
  }

  /// Removes the last action and returns it. The list must not be empty.
  [[nodiscard]] ScopeAction TakeLast() noexcept {
    ScopeAction* last = Data() + (m_size - 1);
    ScopeAction action(std::move(*last));
    std::destroy_at(last);
    --m_size;
    return action;
  }

  /// Destroys every action without running it, the last first; the storage
  /// is kept for later actions.
  void Clear() noexcept {
    ScopeAction* actions = Data();
    while (m_size != 0) std::destroy_at(actions + --m_size);
  }

 private:
  // The inline slot serves while the capacity is one; from two on, m_heap
  // points at storage from the library allocator.
  [[nodiscard]] ScopeAction* Data() noexcept { return m_capacity == 1 ? &m_inline : m_heap; }

  /// Makes room for `count` actions. Throws Exception::E_NotEnoughMemory,
  /// with the list unchanged, when that much storage cannot be had.
  void Reserve(std::size_t count);

  /// Gives heap storage back; the actions in it must be destroyed already.
  void ReleaseStorage() noexcept {
    if (m_capacity != 1) FreeHeapStorage();
  }
  void FreeHeapStorage() noexcept;

  /// Moves `other`'s state into this list, whose storage holds nothing.
  void Adopt(ActionList& other) noexcept {
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    if (other.m_capacity == 1) {
      if (other.m_size != 0) {
        std::construct_at(&m_inline, std::move(other.m_inline));
        std::destroy_at(&other.m_inline);
      }
    } else {
      m_heap = other.m_heap;
      other.m_capacity = 1;
    }
    other.m_size = 0;
  }

  union {
    ScopeAction m_inline;
    ScopeAction* m_heap;
  };
  std::uint32_t m_size = 0;
  std::uint32_t m_capacity = 1;
};

}  // namespace qel::detail
