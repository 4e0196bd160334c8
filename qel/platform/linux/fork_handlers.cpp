#include "qel/platform/fork_handlers.h"

#include <pthread.h>

namespace qel::Platform {

// glibc removes a shared object's handlers when the object is unloaded.
void AddForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  (void)::pthread_atfork(prepare, parent, child);
}

}  // namespace qel::Platform
