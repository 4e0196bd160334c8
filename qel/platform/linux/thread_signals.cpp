#include "qel/platform/thread_signals.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace qel::Platform {

void BlockSignalsOnThisThread() noexcept {
  sigset_t blocked;
  sigfillset(&blocked);
  // Blocking a fault the thread raises itself would end the process instead
  // of running a handler.
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&blocked, fault);
  (void)::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

}  // namespace qel::Platform
