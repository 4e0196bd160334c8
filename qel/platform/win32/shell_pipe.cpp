#include "qel/platform/shell_pipe.h"

#include <cstdio>
#include <new>

#include "qel/memory/containers.h"
#include "qel/platform/win32/handle_inheritance_internal.h"

namespace qel::Platform {

struct ShellPipe {
  std::FILE* stream;
};

ShellPipe* OpenShellPipe(std::wstring_view command) {
  const WString text(command);  // NUL-terminated
  // Text mode, the runtime's default: line ends arrive as "\n". The bytes
  // are read as they are and decoded by the caller, so that a sequence the
  // locale cannot decode, also one cut by the end of the output, is found;
  // the runtime's wide reading would drop such a character unnoticed.
  std::FILE* stream = nullptr;
  {
    // _wpopen starts cmd.exe passing on every inheritable handle.
    const Win32::InheritanceSection inheritsAll(Win32::InheritanceSection::Mode::EveryHandle);
    stream = _wpopen(text.c_str(), L"rt");
  }
  if (stream == nullptr) return nullptr;
  auto* pipe = new (std::nothrow) ShellPipe{stream};
  if (pipe == nullptr) _pclose(stream);
  return pipe;
}

std::ptrdiff_t ReadShellPipe(ShellPipe& pipe, char* buffer, std::size_t capacity) noexcept {
  const std::size_t count = std::fread(buffer, 1, capacity, pipe.stream);
  if (count == 0 && std::ferror(pipe.stream) != 0) return -1;
  return static_cast<std::ptrdiff_t>(count);
}

int CloseShellPipe(ShellPipe* pipe) noexcept {
  const int status = _pclose(pipe->stream);
  delete pipe;
  return status;
}

}  // namespace qel::Platform
