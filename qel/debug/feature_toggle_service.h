// The process-wide feature toggle service: the registry of every toggle by
// name, the sources that decide a toggle's state, and the controls that
// list, force and invalidate toggles.
//
//   auto& toggles = qel::Debug::GetFeatureToggleSrv();
//   toggles.ForEachFeatureToggle([](qel::Debug::IFeatureToggle& toggle) { ... });  // in name order
//   toggles.SetFeatureState("FastNormals", true);   // forces it, tells the delegate
//   toggles.SetDelegate(&myDelegate);               // the delegate decides from now on
//
// A toggle's state comes from the first source that answers, in this order:
// its type (a restricted toggle is off unless restricted toggles are
// allowed), the delegate, the command line (the name as a switch, or
// name=value), the environment variable of that name ("ON", "ENABLED" or "1"
// in any letter case). With no answer the toggle is off.
//
// Every operation holds the service's recursive mutex, also while it calls
// toggles and the delegate, which may therefore call the service again on
// the same thread. A delegate that waits for another thread that needs the
// service deadlocks.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "qel/debug/feature_toggle.h"
#include "qel/export.h"
#include "qel/memory/containers.h"
#include "qel/memory/iobject.h"
#include "qel/memory/safe_object.h"

namespace qel::Debug {

/// The application's own decision of toggle states, installed with
/// SetDelegate. The service holds it by a handle reference: a destroyed
/// delegate counts as none.
class QEL_API IFeatureToggleDelegate : public IObject {
 public:
  ~IFeatureToggleDelegate() override;
  /// The state of a registered, live, admissible toggle; an empty answer
  /// reads as off.
  [[nodiscard]] virtual std::optional<bool> GetFeatureState(IFeatureToggle& toggle) = 0;
  /// Told after SetFeatureState forced the toggle's state.
  virtual void OnFeatureStateSet(IFeatureToggle& toggle, bool enabled) = 0;
};

class QEL_API IFeatureToggleService : public IObject {
 public:
  ~IFeatureToggleService() override;
  /// Calls `visit` for every live toggle in name order, leaving out
  /// restricted toggles while they are not allowed. An empty `visit` does
  /// nothing.
  virtual void ForEachFeatureToggle(const std::function<void(IFeatureToggle&)>& visit) = 0;
  /// The state of the toggle filed under `name` from the sources: false when
  /// no live toggle is filed there or it is not admissible, empty when no
  /// source answers.
  [[nodiscard]] virtual std::optional<bool> GetFeatureState(std::string_view name) = 0;
  /// Forces the state of the toggle filed under `name` and tells the
  /// delegate. An unknown name does nothing; the name of a destroyed toggle
  /// raises Exception::NullptrException.
  virtual void SetFeatureState(std::string_view name, bool enabled) = 0;
  /// Installs `delegate` (null: none) and invalidates every toggle.
  virtual void SetDelegate(IFeatureToggleDelegate* delegate) = 0;
  /// Allows or forbids restricted toggles and invalidates every toggle.
  virtual void SetRestrictedFeaturesAllowed(bool allowed) = 0;
  [[nodiscard]] virtual bool AreRestrictedFeaturesAllowed() = 0;
};

class QEL_API FeatureToggleService : public IFeatureToggleService {
 public:
  FeatureToggleService();
  ~FeatureToggleService() override;

  FeatureToggleService(const FeatureToggleService&) = delete;
  FeatureToggleService& operator=(const FeatureToggleService&) = delete;

  void ForEachFeatureToggle(const std::function<void(IFeatureToggle&)>& visit) override;
  [[nodiscard]] std::optional<bool> GetFeatureState(std::string_view name) override;
  void SetFeatureState(std::string_view name, bool enabled) override;
  void SetDelegate(IFeatureToggleDelegate* delegate) override;
  void SetRestrictedFeaturesAllowed(bool allowed) override;
  [[nodiscard]] bool AreRestrictedFeaturesAllowed() override;

  /// Files `toggle` under its name. A name filed for a live toggle stays
  /// with it (the newcomer keeps working, looked up by name); the name of a
  /// destroyed toggle passes to the newcomer.
  void RegisterFeatureToggle(IFeatureToggle& toggle);

  /// Invalidates every live toggle; entries of destroyed toggles are passed over.
  void InvalidateAll();

  /// Holds the service's mutex, which guards the registry, the delegate, the
  /// restricted switch and every toggle's cached state.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(m_mutex); }

 private:
  Map<String, SafeRef<IFeatureToggle>, std::less<>> m_registry;
  SafeRef<IFeatureToggleDelegate> m_delegate;
  std::recursive_mutex m_mutex;
  std::atomic<bool> m_restrictedAllowed{false};
};

/// The process-wide service, created when the library loads and destroyed
/// when it unloads: after the static objects of the modules that use the
/// library, which may therefore use toggles in their destructors.
[[nodiscard]] QEL_API FeatureToggleService& GetFeatureToggleSrvImpl();
[[nodiscard]] QEL_API IFeatureToggleService& GetFeatureToggleSrv();

}  // namespace qel::Debug
