// ScopeWeak: a reference to a shared scope guard (ScopeShared) that does not
// keep it alive, and that turns back into an owner while the guard lives.
//
//   qel::ScopeWeak weak(release);                      // release: a ScopeShared
//   if (qel::ScopeShared owner = weak.Lock(); owner.IsValid()) {
//     ...                                              // the guard cannot run meanwhile
//   }
//
// The counts change atomically: separate ScopeWeak and ScopeShared objects
// referring to one guard may be copied, reset and locked on different threads.
#pragma once

#include <memory>

#include "qel/scope/scope_shared.h"

namespace qel {

class ScopeWeak {
 public:
  /// Refers to nothing.
  ScopeWeak() noexcept = default;

  /// Refers to `shared`'s guard, or to nothing if `shared` holds none.
  ScopeWeak(const ScopeShared& shared) noexcept  // NOLINT(google-explicit-constructor): as a weak pointer
      : m_guard(shared.m_guard) {}

  /// Refers to `shared`'s guard instead; the guard already referred to
  /// changes nothing.
  ScopeWeak& operator=(const ScopeShared& shared) noexcept {
    m_guard = shared.m_guard;
    return *this;
  }

  /// A new owner of the guard if it still lives, otherwise a ScopeShared
  /// holding nothing. A guard whose last owner is gone is never revived.
  [[nodiscard]] ScopeShared Lock() const noexcept { return ScopeShared(m_guard.lock()); }

  /// Refers to nothing.
  void Reset() noexcept { m_guard.reset(); }

 private:
  std::weak_ptr<ScopeBase> m_guard;
};

}  // namespace qel
