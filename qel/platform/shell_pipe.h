// A command run by the system's command interpreter (/bin/sh), with its
// standard output read through a pipe. The command's standard input and
// standard error are the calling process's.
#pragma once

#include <cstddef>

namespace qel::Platform {

struct ShellPipe;

/// Starts `command` (NUL-terminated, in the locale's narrow encoding) with
/// `sh -c`. Returns null when no pipe or process could be made.
[[nodiscard]] ShellPipe* OpenShellPipe(const char* command) noexcept;

/// Reads up to `capacity` bytes of the command's output into `buffer`.
/// Returns how many were read, 0 at the end of the output, -1 on an error.
[[nodiscard]] std::ptrdiff_t ReadShellPipe(ShellPipe& pipe, char* buffer, std::size_t capacity) noexcept;

/// Closes the pipe, waits for the command to end and releases `pipe`.
/// Returns the command's exit code (128 plus the signal number when a
/// signal ended it, as the shell reports it), or -1 when it could not be
/// waited for.
int CloseShellPipe(ShellPipe* pipe) noexcept;

}  // namespace qel::Platform
