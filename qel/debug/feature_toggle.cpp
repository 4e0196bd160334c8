#include "qel/debug/feature_toggle.h"

#include "qel/debug/feature_toggle_service.h"
#include "qel/debug/feature_toggle_service_internal.h"

namespace qel::Debug {

IFeatureToggle::~IFeatureToggle() = default;

FeatureToggle::FeatureToggle(std::string_view name, EFeatureToggleType type) : m_name(name), m_type(type) {
  GetFeatureToggleSrvImpl().RegisterFeatureToggle(*this);
}

FeatureToggle::~FeatureToggle() {
  // Retire the handle under the service's mutex: the service calls toggles
  // only while holding it, so no call can reach this toggle once it is
  // tearing down.
  if (FeatureToggleService* service = detail::LiveFeatureToggleService()) {
    auto lock = service->Lock();
    RetireSafeHandle();
  }
}

String FeatureToggle::GetName() const { return m_name; }

EFeatureToggleType FeatureToggle::GetType() const { return m_type; }

void FeatureToggle::SetFeatureEnabled(bool enabled) {
  auto lock = GetFeatureToggleSrvImpl().Lock();
  m_cachedState.store(enabled ? kEnabled : kDisabled, std::memory_order_release);
}

void FeatureToggle::Invalidate() {
  auto lock = GetFeatureToggleSrvImpl().Lock();
  m_cachedState.store(kNoState, std::memory_order_release);
}

bool FeatureToggle::_ComputeIsEnableState() const {
  FeatureToggleService& service = GetFeatureToggleSrvImpl();
  // Asking and storing under one hold of the mutex: an invalidation that
  // races with the query either comes before it, or empties what it stored.
  auto lock = service.Lock();
  const bool enabled = service.GetFeatureState(m_name).value_or(false);
  m_cachedState.store(enabled ? kEnabled : kDisabled, std::memory_order_release);
  return enabled;
}

}  // namespace qel::Debug
