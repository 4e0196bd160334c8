// The qel tool's own feature toggles. Each is switched on by the environment
// variable of its name (QelPrintTimings=on qel info): the tool's own command
// line is for its commands, whose operands a bare switch would join.
#pragma once

#include "qel/debug/feature_toggle.h"

namespace qel::tool {

/// QelPrintTimings: after a command, print how long it took on standard error.
extern qel::Debug::FeatureToggle g_printTimings;

}  // namespace qel::tool
