// Debug support: feature toggles and the service that resolves them.
#pragma once

#include "qel/debug/feature_toggle.h"
#include "qel/debug/feature_toggle_service.h"
