// A program that ends while tasks still change the floating-point control
// word under the library-wide mutex, and tells so with the line "exiting"
// on standard output:
//
//   exit_with_global_tasks_program
//     returns from main while global tasks run. The library's unload waits
//     for them (the global task group goes before the scheduler), so the
//     process ends normally, with exit status 0.
//   exit_with_global_tasks_program task|group
//     one of the tasks, of the global task group or of a task group of the
//     program's (a static object), prints "exiting" without writing it out
//     and calls std::exit(3). The group cannot wait for that task, and must
//     not wait for ever: the process ends with exit status 3, the unload
//     marker written (when the command line asks for it) and the line
//     written out at the end of the exit.
//
// On Linux a process that hangs at exit ends by SIGALRM after a while
// instead; Windows ends every other thread before the libraries unload, so
// no watchdog of the program's own outlives the start of the exit there,
// and the test's time limit serves.
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qel/faults/fpe_control.h"
#include "qel/faults/scope_fpe_disabler.h"
#include "qel/multithread/global_tasks.h"
#include "qel/multithread/standalone_task_group.h"
#include "qel/multithread/task_scheduler.h"

namespace {

using qel::Multithread::TBBHelper::StandaloneTaskGroup;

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

void WaitForTheOthersToStart() {
  while (g_started.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
}

[[noreturn]] void Exit() {
  WaitForTheOthersToStart();
  std::puts("exiting");
  std::exit(3);
}

// Destroyed as the process exits, with one of its tasks still calling exit.
StandaloneTaskGroup& ProgramsGroup() {
  static StandaloneTaskGroup group;
  return group;
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
  alarm(kHangSeconds);
#endif
  qel::FPE::ActiveFPE();  // from now on every disabler takes the library-wide mutex
  qel::Multithread::TBBHelper::CreateTBBScheduler(4);
  if (argc < 2) {
    for (int task = 0; task < kTasks; ++task) qel::Multithread::TBBHelper::SubmitGlobalTask(MaskAndUnmaskOften);
    while (g_started.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    std::puts("exiting");
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "task") == 0) {
    for (int task = 0; task < kTasks; ++task) qel::Multithread::TBBHelper::SubmitGlobalTask(MaskAndUnmaskOften);
    qel::Multithread::TBBHelper::SubmitGlobalTask(Exit);
  } else if (std::strcmp(argv[1], "group") == 0) {
    StandaloneTaskGroup& group = ProgramsGroup();
    for (int task = 0; task < kTasks; ++task) group.Run(MaskAndUnmaskOften);
    group.Run(Exit);
  } else {
    return 2;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
