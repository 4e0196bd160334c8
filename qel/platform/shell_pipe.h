// A command run by the system's command interpreter (/bin/sh on Linux,
// cmd.exe on Windows), with its standard output read through a pipe. The
// command's standard input and standard error are the calling process's.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel::Platform {

struct ShellPipe;

/// Starts `command` (UTF-16, without NUL) with the interpreter: on Linux
/// `sh -c` with the command in the locale's narrow encoding, on Windows
/// `_wpopen` with the command in quotes, which cmd.exe takes off. Returns null when no pipe or process could be made, or when
/// the command holds a character that the interpreter's encoding cannot
/// represent (it would run a different command). Throws
/// Exception::E_NotEnoughMemory.
[[nodiscard]] ShellPipe* OpenShellPipe(std::wstring_view command);

/// Reads up to `capacity` bytes of the command's output into `buffer`; on
/// Windows each CR LF arrives as "\n", as in the runtime library's text
/// mode, but a Ctrl-Z is a byte like any other. Returns how many were read,
/// 0 at the end of the output, -1 on an error.
[[nodiscard]] std::ptrdiff_t ReadShellPipe(ShellPipe& pipe, char* buffer, std::size_t capacity) noexcept;

/// Closes the pipe, waits for the command to end and releases `pipe`.
/// Returns the command's exit code (on Linux 128 plus the signal number
/// when a signal ended it, as the shell reports it), or -1 when it could
/// not be waited for.
int CloseShellPipe(ShellPipe* pipe) noexcept;

}  // namespace qel::Platform
