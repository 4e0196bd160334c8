// Facts about the running process that only the operating system knows: its
// arguments as it was started, its executable file, its id and whether a
// debugger traces it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "qel/memory/containers.h"

namespace qel::Platform {

/// The command line the process was started with as one text, unchanged,
/// where the operating system keeps it so (Windows); nothing where it keeps
/// only the arguments (Linux), which ReadProcessArguments then gives. Throws
/// Exception::E_NotEnoughMemory.
[[nodiscard]] std::optional<WString> ReadProcessCommandLine();

/// The arguments the process was started with, program name first, each as
/// the bytes the kernel holds (UTF-8 by convention, not checked), where
/// ReadProcessCommandLine gives nothing. Empty when the operating system
/// does not tell, and on Windows. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] Vector<String> ReadProcessArguments();

/// The full path of the process's executable file as the system names it
/// (its bytes on Linux, its UTF-16 units on Windows), with the system's
/// separators, symbolic links resolved, whatever its length; for a file
/// removed or replaced while the process runs, the name it had. Empty when
/// the operating system does not tell (a path too long for the kernel to
/// give, for one). Throws Exception::E_NotEnoughMemory or std::bad_alloc.
[[nodiscard]] std::filesystem::path ReadExecutablePath();

/// The operating system's id of the current process.
[[nodiscard]] std::uint64_t CurrentProcessId() noexcept;

/// True when a debugger (any tracer) is attached to the process.
[[nodiscard]] bool IsBeingTraced() noexcept;

/// True while the process ends and the system has ended its other threads
/// already: on Windows, as the libraries unload at the end of the process
/// (whatever waits for another thread then waits for ever). False on Linux,
/// where exit() runs the static destructors while the other threads run.
[[nodiscard]] bool ProcessIsTerminating() noexcept;

/// True while no other thread can end until this one goes on: on Windows
/// while this thread holds the loader's lock (a library loads or unloads
/// and runs its entry point or its static destructors), which every
/// thread's end takes. Code that may run then waits for a thread's last
/// step, never for its end (joining it would wait for ever). Always false
/// on Linux.
[[nodiscard]] bool ThreadEndWaitsForThisThread() noexcept;

/// Has exit() run `handler` when it begins, before the libraries unload; a
/// dlclose of the library runs it as well. Linux: one registered while the
/// libraries the program started with are initialised runs only after they
/// unloaded. Windows: nothing (the system ends the other threads of an
/// exiting process before its libraries unload).
void RunAtExitStart(void (*handler)()) noexcept;

/// Notes the status exit() was called with, for ExitStatus; only while
/// exit() runs, from a RunAtExitStart handler. Windows: nothing.
void NoteExitStatus() noexcept;

/// The status NoteExitStatus noted; nothing before, and on Windows.
[[nodiscard]] std::optional<int> ExitStatus() noexcept;

}  // namespace qel::Platform
