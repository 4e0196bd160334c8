/*
 * Holds the one definition behind the header's extern toggle declaration.
 */
#include "tool_toggles.h"

namespace qel::tool {

qel::Debug::FeatureToggle g_printTimings{"QelPrintTimings", qel::Debug::EFeatureToggleType::Diagnostic};

}  // namespace qel::tool
