// qel toggles: every registered feature toggle with its type and state.
#include <ostream>
#include <string_view>

#include "command.h"
#include "qel/debug/feature_toggle_service.h"

namespace {

// The views point at string literals, so they stay valid after the return.
std::string_view TypeName(qel::Debug::EFeatureToggleType type) {
  switch (type) {
    case qel::Debug::EFeatureToggleType::Standard: return "standard";
    case qel::Debug::EFeatureToggleType::Experimental: return "experimental";
    case qel::Debug::EFeatureToggleType::Restricted: return "restricted";
    case qel::Debug::EFeatureToggleType::Diagnostic: return "diagnostic";
  }
  // Reached only by a value outside the four cases. As the switch has no default label, compilers
  // that check switches over enums can point out an enumerator added later.
  return "other";
}

int RunToggles(const qel::tool::Invocation& call) {
  auto& service = qel::Debug::GetFeatureToggleSrv();
  // Comes before the walk so that the listing is made with restricted toggles already allowed;
  // this function does not take the permission back.
  if (call.Has("all")) service.SetRestrictedFeaturesAllowed(true);
  service.ForEachFeatureToggle([&](qel::Debug::IFeatureToggle& toggle) {
    // A diagnostic toggle named QelPrintTimings that is off gives QelPrintTimings, diagnostic and
    // off, with a tab between neighbours.
    call.Out() << toggle.GetName() << '\t' << TypeName(toggle.GetType()) << '\t'
               << (toggle.IsFeatureEnabled() ? "on" : "off") << '\n';
  });
  return qel::tool::kExitSuccess;
}

const qel::tool::Registration registration{{
    .name = "toggles",
    .summary = "list the registered feature toggles with their type and state",
    .maxOperands = 0,
    .options = {{.name = "all", .help = "allow restricted toggles and list them too"}},
    .details = "Each line holds a toggle's name, type and state, separated by tabs, in name order.\n"
               "In this tool a toggle is switched on by the environment variable of its name set to\n"
               "on, enabled or 1 (NAME=on qel toggles); its command line is for its commands.",
    .run = RunToggles,
}};

}  // namespace
