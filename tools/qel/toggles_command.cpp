// qel toggles: every registered feature toggle with its type and state.
#include <CLI/App.hpp>

#include <memory>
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

class TogglesCommand final : public qel::tool::Command {
 public:
  void Define(CLI::App& command) override {
    command.add_flag("--all", m_all, "allow restricted toggles and list them too");
  }
  int Run(qel::tool::Context& context) override;

 private:
  bool m_all = false;
};

int TogglesCommand::Run(qel::tool::Context& context) {
  auto& service = qel::Debug::GetFeatureToggleSrv();
  if (m_all) service.SetRestrictedFeaturesAllowed(true);
  service.ForEachFeatureToggle([&](qel::Debug::IFeatureToggle& toggle) {
    context.Out() << toggle.GetName() << '\t' << TypeName(toggle.GetType()) << '\t'
               << (toggle.IsFeatureEnabled() ? "on" : "off") << '\n';
  });
  return qel::tool::kExitSuccess;
}

const qel::tool::Registration registration{{
    .name = "toggles",
    .summary = "list the registered feature toggles with their type and state",
    .details = "Each line holds a toggle's name, type and state, separated by tabs, in name order. In this "
               "tool a toggle is switched on by the environment variable of its name set to on, enabled or 1 "
               "(NAME=on qel toggles); its command line is for its commands.",
    .make = [] { return std::make_unique<TogglesCommand>(); },
}};

}  // namespace
