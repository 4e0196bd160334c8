#include "qel/platform/shell_pipe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "qel/platform/locale_encoding.h"

namespace qel::Platform {

struct ShellPipe {
  std::FILE* stream;
};

ShellPipe* OpenShellPipe(std::wstring_view command) {
  String narrow;
  if (!EncodeLocaleText(command, narrow)) return nullptr;
  // "e": the pipe's descriptor is not inherited by commands other threads start.
  std::FILE* stream = ::popen(narrow.c_str(), "re");
  if (stream == nullptr) return nullptr;
  auto* pipe = new (std::nothrow) ShellPipe{stream};
  if (pipe == nullptr) ::pclose(stream);
  return pipe;
}

std::ptrdiff_t ReadShellPipe(ShellPipe& pipe, char* buffer, std::size_t capacity) noexcept {
  // Straight from the descriptor: the stream's own buffer would only add a
  // copy. (glibc's fgetws would crash on a popen stream, which starts
  // narrow: the caller decodes the bytes.)
  const int descriptor = ::fileno(pipe.stream);
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, capacity);
    if (count >= 0 || errno != EINTR) return count;
  }
}

int CloseShellPipe(ShellPipe* pipe) noexcept {
  const int status = ::pclose(pipe->stream);
  delete pipe;
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace qel::Platform
