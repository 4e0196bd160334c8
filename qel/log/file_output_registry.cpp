#include "qel/log/file_output_registry_internal.h"

#include <mutex>

#include "qel/base/library_objects_internal.h"
#include "qel/platform/fork_handlers.h"

namespace qel::detail {

namespace {

// Trivially destructible, so that outputs of loggers that outlive the
// library's own objects (the application's statics, leaked loggers) still
// find the list intact.
constinit std::mutex g_mutex;
constinit FileOutput* g_first = nullptr;
constinit bool g_forkHandlersAdded = false;
constinit bool g_unloading = false;

void BeforeFork() {
  g_mutex.lock();
  for (FileOutput* output = g_first; output != nullptr; output = output->registryNext) output->LockForFork();
}

void AfterForkInParent() {
  for (FileOutput* output = g_first; output != nullptr; output = output->registryNext) output->UnlockInParent();
  g_mutex.unlock();
}

void AfterForkInChild() {
  for (FileOutput* output = g_first; output != nullptr; output = output->registryNext) output->ResetInChild();
  g_mutex.unlock();
}

struct FinishAtUnload {
  FinishAtUnload() = default;
  FinishAtUnload(const FinishAtUnload&) = delete;
  FinishAtUnload& operator=(const FinishAtUnload&) = delete;
  ~FinishAtUnload() {
    const std::lock_guard lock(g_mutex);
    g_unloading = true;
    for (FileOutput* output = g_first; output != nullptr; output = output->registryNext) output->Finish();
  }
};

QEL_LIBRARY_OBJECT(FileOutputs) FinishAtUnload g_finishAtUnload;

}  // namespace

bool RegisterFileOutput(FileOutput& output) noexcept {
  const std::lock_guard lock(g_mutex);
  if (!g_forkHandlersAdded) {
    Platform::AddForkHandlers(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    g_forkHandlersAdded = true;
  }
  output.registryPrevious = nullptr;
  output.registryNext = g_first;
  if (g_first != nullptr) g_first->registryPrevious = &output;
  g_first = &output;
  return !g_unloading;
}

void UnregisterFileOutput(FileOutput& output) noexcept {
  const std::lock_guard lock(g_mutex);
  if (output.registryPrevious != nullptr)
    output.registryPrevious->registryNext = output.registryNext;
  else if (g_first == &output)
    g_first = output.registryNext;
  if (output.registryNext != nullptr) output.registryNext->registryPrevious = output.registryPrevious;
  output.registryPrevious = output.registryNext = nullptr;
}

}  // namespace qel::detail
