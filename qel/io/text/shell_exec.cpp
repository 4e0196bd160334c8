#include "qel/io/text/shell_exec.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "qel/platform/locale_encoding.h"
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

// Big enough that a large output costs few system calls.
constexpr std::size_t kReadSize = 64 * 1024;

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

// Reads the whole output into `text`. False on a read error or on bytes
// the locale's encoding cannot decode, a character cut by the end included.
//
// The bytes are gathered first and decoded once at the end: the wide text
// is four times their size, and growing it while reading would touch (and
// copy) twice as much memory as decoding into it once.
bool ReadAll(Platform::ShellPipe& pipe, WString& text) {
  String bytes;
  for (;;) {
    const std::size_t size = bytes.size();
    std::ptrdiff_t count = 0;
    bytes.resize_and_overwrite(size + kReadSize, [&](char* buffer, std::size_t) {
      count = Platform::ReadShellPipe(pipe, buffer + size, kReadSize);
      return size + static_cast<std::size_t>(std::max<std::ptrdiff_t>(count, 0));
    });
    if (count < 0) return false;
    if (count == 0) break;
  }
  Platform::LocaleTextDecoder decoder;
  return decoder.DecodeCompleteCharacters(bytes, text) == bytes.size();
}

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
  if (!ReadAll(pipe.Get(), text)) return -1;
  if (output != nullptr) *output = std::move(text);
  return pipe.Close();
}

}  // namespace qel::IO
