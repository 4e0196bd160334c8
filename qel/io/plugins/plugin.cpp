#include "qel/io/plugins/plugin.h"

namespace qel {

// Out of line, so that the class's virtual table and type information live
// once, in the library, for every module.
IPlugin::~IPlugin() = default;

}  // namespace qel
