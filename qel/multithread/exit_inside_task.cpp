/*
 * A callback run as an exit starts sets a flag if its thread is inside a group task. A static
 * object's destructor reads the flag at unload; while it is false, unloading just continues.
 */
#include "qel/multithread/exit_inside_task_internal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "qel/base/library_objects_internal.h"
#include "qel/platform/process.h"

namespace qel::detail {

namespace {

std::atomic<bool> g_exitInsideTask{false};

void NoteWhetherTheExitIsInsideATask() {
  if (!ThisThreadRunsAGroupTask()) return;
  g_exitInsideTask.store(true);
  Platform::NoteExitStatus();
}

struct EndAfterUnload {
  EndAfterUnload() = default;
  EndAfterUnload(const EndAfterUnload&) = delete;
  EndAfterUnload& operator=(const EndAfterUnload&) = delete;
  ~EndAfterUnload() {
    if (!g_exitInsideTask.load()) return;
    const std::optional<int> status = Platform::ExitStatus();
    if (!status) return;
    // _Exit need not flush open streams, so buffered output could be lost without this.
    std::fflush(nullptr);
    std::_Exit(*status);
  }
};

QEL_LIBRARY_OBJECT(ExitInsideTask) EndAfterUnload g_endAfterUnload;

}  // namespace

void WatchForExitInsideTask() noexcept {
  // The static's initializer registers the callback once, however many threads call this.
  static const bool watching = (Platform::RunAtExitStart(&NoteWhetherTheExitIsInsideATask), true);
  (void)watching;
}

}  // namespace qel::detail
