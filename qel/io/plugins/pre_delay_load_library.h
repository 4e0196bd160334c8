// PreDelayLoadLibrary: loads a library that the application would otherwise
// load later by its bare name, from the first of several folders that holds
// it, with that folder as the DLL directory during the load, so that the
// library's own dependencies are found beside it.
//
//   const qel::WString folders[] = {L"codecs", L"/opt/viewer/lib"};
//   qel::ModuleHandle codec = qel::Platform::Windows::PreDelayLoadLibrary("libcodec.so.2", folders);
//   if (codec == nullptr) ...   // no folder holds it, or it did not load
//
// Once it is loaded, later loads by its name find the module already in the
// process. A relative folder is taken relative to the executable's folder.
// Calls are serialised process-wide; a call must not be made from the
// initialisation of the library that another call on the same thread loads.
#pragma once

#include "qel/base/export.h"
#include "qel/io/plugins/module_handle.h"
#include "qel/memory/containers.h"
#include "qel/memory/span.h"

namespace qel::Platform::Windows {

/// Tries the folders in order, passing over empty ones, and chooses the
/// first that holds a regular file `dllName` (a bare file name in the
/// current locale's multibyte encoding); later folders are not looked at.
/// Returns the module handle (one reference, which the caller owns), or null
/// when no folder holds the file, `dllName` does not decode, or the load
/// fails (also when the library, or a dependency found beside it, is cut
/// short: such a file is never handed to the dynamic loader). Throws std::filesystem::filesystem_error ("status") when a
/// candidate's status cannot be read for another reason than its absence,
/// before the DLL directory has changed.
[[nodiscard]] QEL_API ModuleHandle PreDelayLoadLibrary(const String& dllName,
                                                       Collection::Span<const WString, -1> searchDirs);

}  // namespace qel::Platform::Windows
