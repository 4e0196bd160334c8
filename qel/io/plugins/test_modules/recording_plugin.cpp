// One test plugin, built once per module with its own name, priority and
// factory behaviour (PLUGIN_NAME, PLUGIN_PRIORITY, PLUGIN_FACTORY_*), and
// optionally a function of a dependency that Initialize calls and records
// (PLUGIN_DEPENDENCY).
#include <stdexcept>
#include <string>

#include "journal_test_support.h"
#include "qel/io/plugins/plugin.h"

#if defined(PLUGIN_DEPENDENCY)
extern "C" int PLUGIN_DEPENDENCY();
#endif

namespace {

class RecordingPlugin final : public qel::IPlugin {
 public:
  RecordingPlugin() { qel::testing::RecordPluginEvent(PLUGIN_NAME ":created"); }
  ~RecordingPlugin() override { qel::testing::RecordPluginEvent(PLUGIN_NAME ":destroyed"); }
  int GetPriority() override { return PLUGIN_PRIORITY; }
  void Initialize() override {
#if defined(PLUGIN_DEPENDENCY)
    qel::testing::RecordPluginEvent(PLUGIN_NAME ":dependency " + std::to_string(PLUGIN_DEPENDENCY()));
#endif
    qel::testing::RecordPluginEvent(PLUGIN_NAME ":Initialize");
  }
};

}  // namespace

#if defined(PLUGIN_FACTORY_THROW)
// Defined here, so its type information and destructor live in this module.
struct FactoryError : std::runtime_error {
  FactoryError() : std::runtime_error(PLUGIN_NAME " factory failed") {}
};
#endif

#if !defined(PLUGIN_FACTORY_NONE)
QEL_PLUGIN_EXPORT qel::IPlugin* QelCreatePlugin() {
#if defined(PLUGIN_FACTORY_NULL)
  return nullptr;
#elif defined(PLUGIN_FACTORY_THROW)
  throw FactoryError();
#else
  return new RecordingPlugin;
#endif
}
#endif
