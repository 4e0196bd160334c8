#include "qel/platform/shell_pipe.h"

#include <cstdio>
#include <cwchar>
#include <new>

namespace qel::Platform {

namespace {

// One read returns at most one line, or this many units less one.
constexpr int kLineCapacity = 1024;
constexpr wchar_t kUntouched = L'\x1';

}  // namespace

struct ShellPipe {
  std::FILE* stream;
};

ShellPipe* OpenShellPipe(std::wstring_view command) {
  const WString text(command);  // NUL-terminated
  // Text mode, the runtime's default: line ends arrive as "\n".
  std::FILE* stream = _wpopen(text.c_str(), L"rt");
  if (stream == nullptr) return nullptr;
  auto* pipe = new (std::nothrow) ShellPipe{stream};
  if (pipe == nullptr) _pclose(stream);
  return pipe;
}

bool ReadShellOutput(ShellPipe& pipe, WString& text) {
  wchar_t line[kLineCapacity];
  for (;;) {
    // fgetws ends what it read with a NUL and leaves the rest of the buffer
    // alone, so the last NUL in the buffer ends the piece even when the
    // output itself holds NULs.
    std::wmemset(line, kUntouched, kLineCapacity);
    if (std::fgetws(line, kLineCapacity, pipe.stream) == nullptr) break;
    std::size_t length = kLineCapacity - 1;
    while (line[length] != L'\0') --length;
    text.append(line, length);
  }
  return std::feof(pipe.stream) != 0 && std::ferror(pipe.stream) == 0;
}

int CloseShellPipe(ShellPipe* pipe) noexcept {
  const int status = _pclose(pipe->stream);
  delete pipe;
  return status;
}

}  // namespace qel::Platform
