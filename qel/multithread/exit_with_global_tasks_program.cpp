// A program that returns from main while global tasks still change the
// floating-point control word under the library-wide mutex. The library's
// unload waits for those tasks (the global task group goes before the
// scheduler), so the process must end normally: exit status 0, with the
// line "exiting" on standard output.
//
//   exit_with_global_tasks_program
//
// On Linux a process that hangs at exit ends by SIGALRM after a while
// instead; Windows ends every other thread before the libraries unload, so
// no watchdog of the program's own outlives the start of the exit there,
// and the test's time limit serves.
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <thread>

#include "qel/memory/fpe_control.h"
#include "qel/memory/scope_fpe_disabler.h"
#include "qel/multithread/global_tasks.h"
#include "qel/multithread/task_scheduler.h"

namespace {

constexpr unsigned kHangSeconds = 60;
constexpr int kTasks = 64;
constexpr int kDisablersPerTask = 20'000;

// Namespace scope: the tasks outlive main's frame.
std::atomic<int> g_started{0};

void MaskAndUnmaskOften() {
  g_started.fetch_add(1, std::memory_order_relaxed);
  for (int round = 0; round < kDisablersPerTask; ++round) {
    const qel::ScopeFPEDisabler quiet;
  }
}

}  // namespace

int main() {
#if !defined(_WIN32)
  alarm(kHangSeconds);
#endif
  qel::FPE::ActiveFPE();  // from now on every disabler takes the library-wide mutex
  qel::Multithread::TBBHelper::CreateTBBScheduler(4);
  for (int task = 0; task < kTasks; ++task) qel::Multithread::TBBHelper::SubmitGlobalTask(MaskAndUnmaskOften);
  while (g_started.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
  std::puts("exiting");
  std::fflush(stdout);
  return 0;
}
