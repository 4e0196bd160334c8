#include "qel/log/file_output_registry_internal.h"

#include <mutex>

#include "qel/base/library_objects_internal.h"
#include "qel/base/no_destructor_internal.h"
#include "qel/platform/fork_handlers.h"

namespace qel::detail {

namespace {

// Never destroyed, and the rest trivially destructible, so that outputs of
// loggers that outlive the library's own objects (the application's
// statics, leaked loggers) still find the list intact. The mutex is made at
// its first use: not every threads library can initialise one as a
// constant (MinGW's winpthreads cannot).
std::mutex& RegistryMutex() noexcept {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}
constinit FileOutput* g_first = nullptr;
constinit bool g_forkHandlersAdded = false;
constinit bool g_unloading = false;

void BeforeFork() {
  RegistryMutex().lock();
  for (FileOutput* output = g_first; output != nullptr; output = output->registryNext) output->LockForFork();
}

void AfterForkInParent() {
  for (FileOutput* output = g_first; output != nullptr; output = output->registryNext) output->UnlockInParent();
  RegistryMutex().unlock();
}

void AfterForkInChild() {
  for (FileOutput* output = g_first; output != nullptr; output = output->registryNext) output->ResetInChild();
  RegistryMutex().unlock();
}

struct FinishAtUnload {
  FinishAtUnload() = default;
  FinishAtUnload(const FinishAtUnload&) = delete;
  FinishAtUnload& operator=(const FinishAtUnload&) = delete;
  ~FinishAtUnload() {
    const std::unique_lock lock = LockAtUnload(RegistryMutex());
    if (!lock.owns_lock()) return;
    g_unloading = true;
    for (FileOutput* output = g_first; output != nullptr; output = output->registryNext) output->Finish();
  }
};

QEL_LIBRARY_OBJECT(FileOutputs) FinishAtUnload g_finishAtUnload;

}  // namespace

void RegisterFileOutput(FileOutput& output) noexcept {
  const std::lock_guard lock(RegistryMutex());
  if (!g_forkHandlersAdded) {
    Platform::AddForkHandlers(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    g_forkHandlersAdded = true;
  }
  output.registryPrevious = nullptr;
  output.registryNext = g_first;
  if (g_first != nullptr) g_first->registryPrevious = &output;
  g_first = &output;
  if (g_unloading) output.Finish();
}

void UnregisterFileOutput(FileOutput& output) noexcept {
  const std::lock_guard lock(RegistryMutex());
  if (output.registryPrevious != nullptr)
    output.registryPrevious->registryNext = output.registryNext;
  else if (g_first == &output)
    g_first = output.registryNext;
  if (output.registryNext != nullptr) output.registryNext->registryPrevious = output.registryPrevious;
  output.registryPrevious = output.registryNext = nullptr;
}

}  // namespace qel::detail
