// Minidumps of a crash, written by dbghelp's MiniDumpWriteDump, so that a
// debugger can open the crash.
//
// MiniDumpWriteDump allocates, and needs stack; the crashing thread may have
// no stack left (an overflow), or may hold the loader's lock, which a thread
// started at the crash would wait for. So the dump is written by a thread of
// its own, started beforehand and waiting until a crash. That thread keeps
// the library loaded while it runs; when it is stopped it lets the library
// go (FreeLibraryAndExitThread).
//
//   StartMinidumpWriter(L"C:\\Viewer\\OutputTestFiles\\Viewer_4711_CrashReport.dmp");
//   ...                                   // in the unhandled-exception filter:
//   const DWORD error = WriteMinidump(exception);
#pragma once

#include <windows.h>

#include <string_view>

namespace qel::Platform::Win32 {

/// Loads dbghelp.dll from the system's folder and starts the writer's
/// thread, which writes dumps to `path` (copied); when it runs already, the
/// path alone changes. Throws std::system_error when dbghelp, its
/// MiniDumpWriteDump or the thread are not to be had.
void StartMinidumpWriter(std::wstring_view path);

/// Lets the writer's thread end. At the process's exit the system has ended
/// it already, and this does nothing harmful. Thread-safe with itself only.
void StopMinidumpWriter() noexcept;

/// Has the dump of the crash `exception` written (null when there is no
/// exception: the calling thread's stack is then where it waits for the
/// dump), and waits for it up to a minute. Returns 0 when it is written, the
/// system's error code when it is not (ERROR_TIMEOUT when it took too long,
/// ERROR_NOT_READY when the writer is not started). For the crashing thread
/// of the process alone: allocates nothing on it, takes no lock.
[[nodiscard]] DWORD WriteMinidump(EXCEPTION_POINTERS* exception) noexcept;

}  // namespace qel::Platform::Win32
