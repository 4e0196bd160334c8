// The smallest plugin module: a factory and an object that does nothing.
#include "qel/io/plugins/plugin.h"

namespace {

class TrivialPlugin final : public qel::IPlugin {
 public:
  int GetPriority() override { return 0; }
  void Initialize() override {}
};

}  // namespace

QEL_PLUGIN_EXPORT qel::IPlugin* QelCreatePlugin() { return new TrivialPlugin; }
