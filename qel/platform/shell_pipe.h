// A command run by the system's command interpreter (/bin/sh on Linux,
// cmd.exe on Windows), with its standard output read through a pipe as
// text. The command's standard input and standard error are the calling
// process's.
//
//   if (Platform::ShellPipe* pipe = Platform::OpenShellPipe(L"ls -1")) {
//     WString output;
//     const bool whole = Platform::ReadShellOutput(*pipe, output);
//     const int status = Platform::CloseShellPipe(pipe);
//   }
#pragma once

#include <string_view>

#include "qel/memory/containers.h"

namespace qel::Platform {

struct ShellPipe;

/// Starts `command` (UTF-16, without NUL) with the interpreter: on Linux
/// `sh -c` with the command in the locale's narrow encoding, on Windows
/// `_wpopen`. Returns null when no pipe or process could be made, or when
/// the command holds a character that the interpreter's encoding cannot
/// represent (it would run a different command). Throws
/// Exception::E_NotEnoughMemory.
[[nodiscard]] ShellPipe* OpenShellPipe(std::wstring_view command);

/// Reads the command's output to its end and appends it to `text`, decoded
/// from the current locale's encoding (on Windows in the runtime library's
/// text mode, so that its line ends arrive as "\n"). Returns false on a
/// read error or on bytes the encoding cannot decode, a character cut by
/// the end included; `text` then holds a part of the output. Throws
/// Exception::E_NotEnoughMemory.
[[nodiscard]] bool ReadShellOutput(ShellPipe& pipe, WString& text);

/// Closes the pipe, waits for the command to end and releases `pipe`.
/// Returns the command's exit code (on Linux 128 plus the signal number
/// when a signal ended it, as the shell reports it), or -1 when it could
/// not be waited for.
int CloseShellPipe(ShellPipe* pipe) noexcept;

}  // namespace qel::Platform
