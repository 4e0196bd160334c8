// ScopeBase: a scope guard that runs deferred actions when it is destroyed,
// the last added first, unless they were run earlier or dropped.
//
//   {
//     qel::ScopeBase guard([&] { file.Close(); });
//     guard.Add([&] { settings.Restore(); });
//     if (!Work()) return;  // restores the settings, then closes the file
//     guard.Drop();         // success: keep both as they are
//   }
//
// A guard is owned by one holder and may be moved. Guards combine: `AddFrom`
// and `operator<<` append one guard's actions to another's. An action may add
// actions to the guard that runs it; they run next. A guard with one action
// allocates nothing from the library allocator.
//
// Exceptions of actions reach the caller only from ExecuteNow; the destructor
// and the move assignment run every action and discard what they throw.
// Running, dropping and adding actions of one guard must not happen on two
// threads at once.
#pragma once

#include <concepts>
#include <utility>

#include "qel/scope/action_list.h"

namespace qel {

class ScopeBase {
 public:
  using Action = ScopeAction;

  /// An empty guard.
  ScopeBase() noexcept = default;

  /// A guard with the one action made from `action` (a ScopeAction or any
  /// callable it can hold), or an empty guard if that action is empty.
  template <class Callable>
    requires std::constructible_from<ScopeAction, Callable>
  [[nodiscard]] explicit ScopeBase(Callable&& action) {
    m_actions.Append(std::forward<Callable>(action));
  }

  /// Takes over `other`'s actions in their order; `other` is left empty.
  ScopeBase(ScopeBase&& other) noexcept = default;

  ScopeBase(const ScopeBase&) = delete;
  ScopeBase& operator=(const ScopeBase&) = delete;

  /// Runs every remaining action, the last added first, discarding their
  /// exceptions.
  ~ScopeBase() { RunAllDiscardingExceptions(); }

  /// Runs this guard's remaining actions as the destructor does, then takes
  /// over `other`'s actions; `other` is left empty. Assigning a guard to
  /// itself changes nothing.
  ScopeBase& operator=(ScopeBase&& other) noexcept {
    if (&other != this) {
      RunAllDiscardingExceptions();
      m_actions.TakeOver(other.m_actions);
    }
    return *this;
  }

  /// Appends the action made from `action` at the end, so it runs first; an
  /// empty action is ignored. Returns this guard. Throws
  /// Exception::E_NotEnoughMemory when the list cannot grow: the guard is then
  /// unchanged and `action` not consumed.
  template <class Callable>
    requires std::constructible_from<ScopeAction, Callable>
  ScopeBase& Add(Callable&& action) {
    m_actions.Append(std::forward<Callable>(action));
    return *this;
  }

  /// Appends all of `other`'s actions, in their order, after this guard's (so
  /// they run before them); `other` is left empty. Returns this guard. Throws
  /// Exception::E_NotEnoughMemory when the list cannot grow: both guards are
  /// then unchanged.
  ScopeBase& AddFrom(ScopeBase&& other) {
    m_actions.AppendFrom(other.m_actions);
    return *this;
  }

  /// Discards every action without running it.
  void Drop() noexcept { m_actions.Clear(); }

  /// Runs every action now, the last added first, including actions that the
  /// running ones add. An exception of an action stops the run and reaches
  /// the caller: the action that threw is gone, the ones not yet run stay
  /// pending.
  void ExecuteNow() {
    while (!m_actions.Empty()) RunLast();
  }

  /// Whether at least one action is pending.
  [[nodiscard]] bool IsValid() const noexcept { return !m_actions.Empty(); }

 private:
  // The action leaves the list before it starts, so that it sees its guard
  // without itself and may add actions (even when the list has to move).
  void RunLast() {
    ScopeAction action = m_actions.TakeLast();
    std::move(action)();
  }

  void RunAllDiscardingExceptions() noexcept {
    while (!m_actions.Empty()) {
      try {
        RunLast();
      } catch (...) {
        // Deferred work never lets an exception out of a destructor.
      }
    }
  }

  detail::ActionList m_actions;
};

/// Appends `second`'s actions to `first`'s, as `first.AddFrom(second)` does,
/// and returns a new guard holding them all: `second`'s actions run before
/// `first`'s. Both arguments are left empty. Throws
/// Exception::E_NotEnoughMemory when the list cannot grow: both arguments are
/// then unchanged.
[[nodiscard]] inline ScopeBase operator<<(ScopeBase&& first, ScopeBase&& second) {
  first.AddFrom(std::move(second));
  return ScopeBase(std::move(first));
}

}  // namespace qel
