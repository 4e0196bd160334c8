#include "qel/platform/thread_signals.h"

namespace qel::Platform {

// Windows delivers no signals to threads: a console's Ctrl+C runs its
// handlers on a thread of their own, and a write to a pipe whose reader has
// gone fails with an error on every thread.
void BlockSignalsOnThisThread() noexcept {}

}  // namespace qel::Platform
