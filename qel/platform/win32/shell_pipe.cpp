#include "qel/platform/shell_pipe.h"

#include <cstdio>
#include <new>

#include "qel/memory/containers.h"
#include "qel/platform/win32/handle_inheritance_internal.h"

namespace qel::Platform {

struct ShellPipe {
  std::FILE* stream;
  // A carriage return that ended the last read: a line feed may follow.
  bool heldCarriageReturn = false;
};

ShellPipe* OpenShellPipe(std::wstring_view command) {
  // _wpopen runs "cmd.exe /c COMMAND". cmd.exe takes a leading quote, and
  // the last one, off its command line when the line holds more than two
  // quotes: "C:\Program Files\x.exe" "a b" would lose the first and last of
  // its own. In a pair of quotes of its own, the command loses those.
  WString text;
  text.reserve(command.size() + 2);
  text.append(L"\"").append(command).append(L"\"");
  // The bytes are read as they are, and decoded by the caller, so that a
  // sequence the locale cannot decode, also one cut by the end of the
  // output, is found: the runtime's wide reading would drop such a
  // character unnoticed. Binary: text mode would end the output at its
  // first Ctrl-Z, dropping the rest unseen.
  std::FILE* stream = nullptr;
  {
    // _wpopen starts cmd.exe passing on every inheritable handle.
    const Win32::InheritanceSection inheritsAll(Win32::InheritanceSection::Mode::EveryHandle);
    stream = _wpopen(text.c_str(), L"rb");
  }
  if (stream == nullptr) return nullptr;
  auto* pipe = new (std::nothrow) ShellPipe{stream};
  if (pipe == nullptr) _pclose(stream);
  return pipe;
}

std::ptrdiff_t ReadShellPipe(ShellPipe& pipe, char* buffer, std::size_t capacity) noexcept {
  if (capacity == 0) return 0;
  for (;;) {
    std::size_t filled = 0;
    if (pipe.heldCarriageReturn) {
      buffer[filled++] = '\r';
      pipe.heldCarriageReturn = false;
    }
    const std::size_t count = std::fread(buffer + filled, 1, capacity - filled, pipe.stream);
    if (count < capacity - filled && std::ferror(pipe.stream) != 0) return -1;
    const bool ended = count < capacity - filled;
    const std::size_t total = filled + count;
    // CR LF becomes LF, as the runtime's text mode has it; any other CR stays.
    std::size_t kept = 0;
    for (std::size_t at = 0; at < total; ++at) {
      if (buffer[at] == '\r') {
        if (at + 1 < total && buffer[at + 1] == '\n') continue;
        if (at + 1 == total && !ended) {
          pipe.heldCarriageReturn = true;
          break;
        }
      }
      buffer[kept++] = buffer[at];
    }
    // Nothing but a held carriage return: 0 would read as the end.
    if (kept > 0 || ended) return static_cast<std::ptrdiff_t>(kept);
  }
}

int CloseShellPipe(ShellPipe* pipe) noexcept {
  const int status = _pclose(pipe->stream);
  delete pipe;
  return status;
}

}  // namespace qel::Platform
