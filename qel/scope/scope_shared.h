// ScopeShared: a scope guard held jointly by several owners; its actions run
// when the last owner lets go of it.
//
//   qel::ScopeShared release([connection] { connection->Close(); });
//   worker.Start([release] { ... });  // each copy is an owner
//   release.Reset();                  // closes once the worker's copy is gone too
//
// Copies share one guard (a ScopeBase); its use count changes atomically, so
// separate ScopeShared objects may be copied, reset and destroyed on
// different threads. Running or dropping the actions (ExecuteNow, Drop, the
// last owner's release) must not happen on two threads at once for one
// guard. ScopeWeak (scope_weak.h) refers to a shared guard without owning it.
#pragma once

#include <concepts>
#include <memory>
#include <utility>

#include "qel/memory/allocator.h"
#include "qel/scope/scope_base.h"

namespace qel {

class ScopeWeak;

class ScopeShared {
 public:
  /// Holds nothing.
  ScopeShared() noexcept = default;

  /// Creates a shared guard with the action made from `action` (without
  /// actions if that is empty) and holds it. The guard and its counts take
  /// one block of the library allocator. Throws Exception::E_NotEnoughMemory
  /// when that block cannot be had; `action` is then not consumed.
  template <class Callable>
    requires std::constructible_from<ScopeAction, Callable>
  [[nodiscard]] explicit ScopeShared(Callable&& action)
      : m_guard(std::allocate_shared<ScopeBase>(Allocator<ScopeBase>(), std::forward<Callable>(action))) {}

  ScopeShared(const ScopeShared&) noexcept = default;
  ScopeShared(ScopeShared&&) noexcept = default;
  ScopeShared& operator=(const ScopeShared&) noexcept = default;
  ScopeShared& operator=(ScopeShared&&) noexcept = default;

  /// Lets go of the guard; the last owner runs its remaining actions and
  /// discards their exceptions.
  ~ScopeShared() = default;

  /// Discards every action of the shared guard without running it, for every
  /// owner, then lets go of the guard. This object then holds nothing.
  void Drop() noexcept {
    const std::shared_ptr<ScopeBase> owner = std::move(m_guard);
    if (owner) owner->Drop();
  }

  /// Lets go of the shared guard and runs all of its actions now, for every
  /// owner. This object then holds nothing. An exception of an action reaches
  /// the caller; if this was the last owner, the remaining actions have run
  /// by then (their exceptions discarded), otherwise they stay pending in the
  /// shared guard.
  void ExecuteNow() {
    const std::shared_ptr<ScopeBase> owner = std::move(m_guard);
    if (owner) owner->ExecuteNow();
  }

  /// Lets go of the shared guard; if this was the last owner, the guard runs
  /// its remaining actions, discarding their exceptions.
  void Reset() noexcept { m_guard.reset(); }

  /// Whether this object holds a guard, with or without pending actions.
  [[nodiscard]] bool IsValid() const noexcept { return m_guard != nullptr; }

 private:
  friend class ScopeWeak;

  explicit ScopeShared(std::shared_ptr<ScopeBase> guard) noexcept : m_guard(std::move(guard)) {}

  std::shared_ptr<ScopeBase> m_guard;
};

}  // namespace qel
