// A program whose own static object uses feature toggles in its destructor,
// after main, when the toggle service was first used only in main: the
// service lives until the library unloads, so the destructor still makes,
// queries and lists toggles. It prints one line from there:
//
//   toggles_at_exit_program MadeAtExit
//   made at exit: on, listed: MadeAtExit
#include <cstdio>
#include <string>

#include "qel/debug/feature_toggle.h"
#include "qel/debug/feature_toggle_service.h"

namespace {

using qel::Debug::EFeatureToggleType;
using qel::Debug::FeatureToggle;

// Built before main, hence before the service's first use, and destroyed
// after main.
struct UsesTogglesAtExit {
  ~UsesTogglesAtExit() {
    const FeatureToggle madeAtExit("MadeAtExit", EFeatureToggleType::Standard);
    std::string listed;
    qel::Debug::GetFeatureToggleSrv().ForEachFeatureToggle([&](qel::Debug::IFeatureToggle& toggle) {
      if (!listed.empty()) listed += ' ';
      listed += toggle.GetName().c_str();
    });
    std::printf("made at exit: %s, listed: %s\n", madeAtExit.IsFeatureEnabled() ? "on" : "off", listed.c_str());
  }
} g_usesTogglesAtExit;

}  // namespace

int main() {
  // Toggles of main's own, gone before the static object's destructor runs:
  // their entries stay in the registry, dead.
  for (const char* name : {"FirstInMain", "SecondInMain", "ThirdInMain"}) {
    const FeatureToggle toggle(name, EFeatureToggleType::Standard);
    if (toggle.IsFeatureEnabled()) return 3;
  }
  return 0;
}
