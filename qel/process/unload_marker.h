// The library's record of a clean unload: when the process was started with
// "--DumpMemLeakFile" or "--ReportId", the library writes a small file as the
// last act of its unloading (at process exit, or at dlclose), so that a test
// harness can tell that it got that far.
//
//   /opt/viewer/bin/Viewer --ReportId=17
//     -> /opt/viewer/bin/Viewer_17_QelBaseUnLoadOk.txt holding "QelBase Unload Ok!"
//
// Whether the marker is written is decided from the process's own command
// line when the library is loaded; a command line the application installs
// later does not change that, but its "--ReportId" names the file.
#pragma once

#include "qel/base/export.h"
#include "qel/memory/containers.h"

namespace qel::Crt {

/// The marker's file name: the executable's full path without the file
/// name's extension ("QelTest", relative to the current directory, when the
/// executable's path cannot be read), then "_" and the value of "--ReportId"
/// if it has one, then "_QelBaseUnLoadOk.txt". Computed afresh on each call.
/// Throws Exception::E_NotEnoughMemory.
[[nodiscard]] QEL_API WString GetQelBaseUnloadOkFileName();

}  // namespace qel::Crt
