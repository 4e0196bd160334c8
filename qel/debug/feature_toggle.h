// Feature toggles: named on/off switches that guard optional behaviour.
//
// A module declares its toggles as objects of its own; each registers with
// the process-wide service (feature_toggle_service.h) when it is built. The
// state is computed on the first query from the service's sources (the
// toggle's type, a delegate, the command line, the environment), kept, and
// can be forced or forgotten by code.
//
//   qel::Debug::FeatureToggle g_fastNormals("FastNormals", qel::Debug::EFeatureToggleType::Experimental);
//
//   if (g_fastNormals.IsFeatureEnabled()) ...   // on with the token FastNormals on the command line,
//                                               // or FastNormals=on in the environment
//
// The name is also the command-line switch and the environment variable that
// switch the toggle on. A cached query is one atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "qel/export.h"
#include "qel/memory/containers.h"
#include "qel/memory/iobject.h"

namespace qel::Debug {

/// What kind of switch a toggle is. Only Restricted means something to the
/// library: such a toggle reads as off, and is not listed, unless the service
/// allows restricted toggles. The other kinds are for the application.
enum class EFeatureToggleType : std::int32_t {
  Standard = 0,      // an ordinary switch
  Experimental = 1,  // behaviour that is not ready for everyone
  Restricted = 2,    // off unless restricted toggles are allowed
  Diagnostic = 3,    // extra checks or output for investigation
};

/// The interface every toggle implements, as the service sees it.
class QEL_API IFeatureToggle : public IObject {
 public:
  ~IFeatureToggle() override;
  /// A copy of the toggle's name.
  [[nodiscard]] virtual String GetName() const = 0;
  /// The toggle's state.
  [[nodiscard]] virtual bool IsFeatureEnabled() const = 0;
  /// Forces the state until the next invalidation.
  virtual void SetFeatureEnabled(bool enabled) = 0;
  /// Forgets the state: the next query computes it again.
  virtual void Invalidate() = 0;
  [[nodiscard]] virtual EFeatureToggleType GetType() const = 0;
};

/// A toggle whose state is computed once from the service's sources and
/// cached. Queries are lock-free; computing, forcing and forgetting the
/// state hold the service's mutex.
class QEL_API FeatureToggle : public IFeatureToggle {
 public:
  /// Copies the view's characters as the name and registers the toggle with
  /// the service. Throws Exception::E_NotEnoughMemory; nothing stays
  /// registered then.
  FeatureToggle(std::string_view name, EFeatureToggleType type);
  /// Unregisters nothing: the service's entry turns dead, and a toggle built
  /// later under the same name takes it over.
  ~FeatureToggle() override;

  FeatureToggle(const FeatureToggle&) = delete;
  FeatureToggle& operator=(const FeatureToggle&) = delete;

  [[nodiscard]] String GetName() const override;
  [[nodiscard]] EFeatureToggleType GetType() const override;

  /// The cached state, or the state computed now from the service's sources.
  [[nodiscard]] bool IsFeatureEnabled() const override {
    const std::uint8_t cached = m_cachedState.load(std::memory_order_acquire);
    if (cached <= kEnabled) [[likely]]
      return cached != kDisabled;
    return _ComputeIsEnableState();
  }

  /// Forces the state; unlike the service's SetFeatureState, tells no delegate.
  void SetFeatureEnabled(bool enabled) override;
  void Invalidate() override;

 protected:
  /// Asks the service for the state, caches it (an empty answer as off) and
  /// returns it.
  bool _ComputeIsEnableState() const;  // NOLINT(bugprone-reserved-identifier)

 private:
  // The cached optional<bool> in one atomic byte, so that the flag and the
  // state are always read together; a cached byte is the bool itself.
  static constexpr std::uint8_t kDisabled = 0;
  static constexpr std::uint8_t kEnabled = 1;
  static constexpr std::uint8_t kNoState = 2;

  String m_name;
  EFeatureToggleType m_type;
  mutable std::atomic<std::uint8_t> m_cachedState{kNoState};
};

}  // namespace qel::Debug
