#include "qel/platform/fork_handlers.h"

namespace qel::Platform {

// Windows has no fork: no process is ever a copy of another.
void AddForkHandlers(void (*)(), void (*)(), void (*)()) noexcept {}

}  // namespace qel::Platform
