#include "qel/platform/shell_pipe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "qel/platform/locale_encoding.h"

namespace qel::Platform {

struct ShellPipe {
  std::FILE* stream;
};

namespace {

// Big enough that a large output costs few system calls.
constexpr std::size_t kReadSize = 64 * 1024;

// Straight from the descriptor: the stream's own buffer would only add a
// copy. glibc's fgetws would crash on a popen stream, which starts narrow.
std::ptrdiff_t ReadSome(ShellPipe& pipe, char* buffer, std::size_t capacity) noexcept {
  const int descriptor = ::fileno(pipe.stream);
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, capacity);
    if (count >= 0 || errno != EINTR) return count;
  }
}

}  // namespace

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

// The bytes are gathered first and decoded once at the end: the wide text
// is four times their size, and growing it while reading would touch (and
// copy) twice as much memory as decoding into it once.
bool ReadShellOutput(ShellPipe& pipe, WString& text) {
  String bytes;
  for (;;) {
    const std::size_t size = bytes.size();
    std::ptrdiff_t count = 0;
    bytes.resize_and_overwrite(size + kReadSize, [&](char* buffer, std::size_t) {
      count = ReadSome(pipe, buffer + size, kReadSize);
      return size + static_cast<std::size_t>(std::max<std::ptrdiff_t>(count, 0));
    });
    if (count < 0) return false;
    if (count == 0) break;
  }
  LocaleTextDecoder decoder;
  return decoder.DecodeCompleteCharacters(bytes, text) == bytes.size();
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
