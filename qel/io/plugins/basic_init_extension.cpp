/*
 * Passes initialisation on to the plugin object's own Initialize() and leaves the plugin's owner
 * untouched.
 */
#include "qel/io/plugins/basic_init_extension.h"

namespace qel::IO {

BasicInitExtension::~BasicInitExtension() = default;

int BasicInitExtension::GetPriority() { return kPriority; }

int BasicInitExtension::InitOwner(PluginOwner&) { return 1; }

int BasicInitExtension::InitPlugin(IPlugin& plugin) {
  plugin.Initialize();
  return 0;
}

}  // namespace qel::IO
