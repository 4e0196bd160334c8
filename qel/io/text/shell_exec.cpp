#include "qel/io/text/shell_exec.h"

#include <mutex>
#include <utility>

#include "qel/platform/shell_pipe.h"
#include "qel/process/library_objects_internal.h"

namespace qel::IO {

namespace {

// Created at load and never destroyed, so that a command run from a static
// destructor of another library still finds it.
union NeverDestroyedMutex {
  NeverDestroyedMutex() : mutex() {}
  ~NeverDestroyedMutex() {}
  NeverDestroyedMutex(const NeverDestroyedMutex&) = delete;
  NeverDestroyedMutex& operator=(const NeverDestroyedMutex&) = delete;
  std::mutex mutex;
};

QEL_LIBRARY_OBJECT(ShellMutex) NeverDestroyedMutex g_shellMutex;

// Owns an open pipe; closing it, explicitly or on the way out, takes the
// shell mutex.
class OpenPipe {
 public:
  explicit OpenPipe(Platform::ShellPipe* pipe) noexcept : m_pipe(pipe) {}
  ~OpenPipe() {
    if (m_pipe != nullptr) (void)Close();
  }
  OpenPipe(const OpenPipe&) = delete;
  OpenPipe& operator=(const OpenPipe&) = delete;

  [[nodiscard]] Platform::ShellPipe& Get() const noexcept { return *m_pipe; }

  int Close() noexcept {
    std::lock_guard lock(g_shellMutex.mutex);
    return Platform::CloseShellPipe(std::exchange(m_pipe, nullptr));
  }

 private:
  Platform::ShellPipe* m_pipe;
};

}  // namespace

int ShellExec(const WString& command, WString* output) {
  if (command.find(L'\0') != WString::npos) return -1;

  Platform::ShellPipe* started = nullptr;
  {
    std::lock_guard lock(g_shellMutex.mutex);
    started = Platform::OpenShellPipe(command);
  }
  if (started == nullptr) return -1;
  OpenPipe pipe(started);

  WString text;
  if (!Platform::ReadShellOutput(pipe.Get(), text)) return -1;
  if (output != nullptr) *output = std::move(text);
  return pipe.Close();
}

}  // namespace qel::IO
