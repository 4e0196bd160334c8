// What the application's debugging machinery asks: should a failed check
// break into the debugger, is one attached, and where does a debug output
// file go.
//
//   if (!qel::Debug::IsBreakDisabled() && qel::Debug::IsDebuggerAttached()) std::raise(SIGTRAP);
//   std::ofstream dump(ToPath(qel::Debug::MakeDebugFile(L"octree/levels.txt")));
#pragma once

#include <string_view>

#include "qel/base/export.h"
#include "qel/memory/containers.h"

namespace qel::Debug {

/// True when the command line holds the switch "--NoBreakIfFailed": a failed
/// check should then not break into the debugger.
[[nodiscard]] QEL_API bool IsBreakDisabled();

/// True when a debugger is attached to the process.
[[nodiscard]] QEL_API bool IsDebuggerAttached() noexcept;

/// The full name of the debug output file `name` in the folder "Debug" of the
/// current directory, after creating every folder it needs; the file itself
/// is neither created nor opened. `name` may hold folders, written with "/"
/// or "\\"; an absolute `name` stands for itself. Throws
/// std::filesystem::filesystem_error when the current directory cannot be
/// read, a folder cannot be created (folders made before stay) or `name` is
/// not valid UTF-16, and Exception::E_NotEnoughMemory on exhaustion.
[[nodiscard]] QEL_API WString MakeDebugFile(std::wstring_view name);

}  // namespace qel::Debug
