// The smallest useful plugin module: a plugin object of priority 10 that
// says when it is initialised and destroyed.
#include <cstdio>

#include "qel/io/plugins/plugin.h"

namespace {

class GreeterPlugin final : public qel::IPlugin {
 public:
  ~GreeterPlugin() override { std::puts("    QelSampleGreeter: goodbye"); }
  int GetPriority() override { return 10; }
  void Initialize() override { std::puts("    QelSampleGreeter: hello from the plugin of priority 10"); }
};

}  // namespace

QEL_PLUGIN_EXPORT qel::IPlugin* QelCreatePlugin() { return new GreeterPlugin; }
