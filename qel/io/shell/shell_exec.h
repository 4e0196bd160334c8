// Running a command line through the system's command interpreter
// (/bin/sh -c on Linux, cmd.exe through _wpopen on Windows) and capturing
// what it prints.
//
//   qel::WString listing;
//   int status = qel::IO::ShellExec(L"ls -1 /data/scans", &listing);
//   if (status == 0) { ... listing holds one line per file, each ending in "\n" ... }
//
// The command's standard output is decoded in the current locale's
// encoding; its standard error goes wherever the calling process's goes.
// On Windows cmd.exe reads the command line as written, also one that
// starts with a quoted program path and holds quoted arguments (which
// "cmd.exe /c" alone would strip of their first and last quote), and each
// CR LF of the output arrives as "\n".
// Several commands may run and be read on different threads at once; only
// the starting and the closing of their pipes are serialised, and a close
// waits for its command to end.
#pragma once

#include "qel/base/export.h"
#include "qel/memory/containers.h"

namespace qel::IO {

/// Runs `command` and waits for it to end. When `output` is not null its
/// content is replaced by everything the command wrote on standard output,
/// and left unchanged when running or reading fails (it is replaced once the
/// output is read, so a failure of the final wait, which returns -1, comes
/// after it). Returns the command's exit status
/// (128 plus the signal number when a signal ended it; on Windows the whole
/// exit code, a fault's code such as 0xC0000005 as a negative int, and an
/// exit code of 0xFFFFFFFF reads as -1); a command the interpreter cannot
/// find or run is no failure here: its status (127, 126; 9009 from
/// cmd.exe) comes back.
///
/// Returns -1 without running anything when `command` holds a NUL or a
/// character the locale's encoding cannot represent (the interpreter would
/// otherwise run a different command), and -1 when the pipe cannot be
/// opened, reading it fails, or the output holds a sequence that is invalid
/// in the locale's encoding; the pipe is closed on every way out. Throws
/// Exception::E_NotEnoughMemory when the output does not fit the library
/// heap; the command is then closed and waited for, and `*output` is
/// unchanged.
[[nodiscard("the exit status tells whether the command succeeded")]] QEL_API int ShellExec(const WString& command,
                                                                                         WString* output);

}  // namespace qel::IO
