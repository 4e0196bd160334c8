// Access to the service for toggles that may outlive it.
#pragma once

#include "qel/debug/feature_toggle_service.h"

namespace qel::detail {

/// The process-wide service while it exists: null before its first use and
/// after the library began to unload (a toggle destroyed that late has
/// nobody left to tell).
[[nodiscard]] Debug::FeatureToggleService* LiveFeatureToggleService() noexcept;

}  // namespace qel::detail
