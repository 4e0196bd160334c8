// The process's own command line, for the parts of the library that must
// read it whatever the application installed (the unload-marker switch).
#pragma once

#include "qel/memory/containers.h"

namespace qel::detail {

/// The arguments the process was started with, program path first, joined by
/// blanks in the form the command-line searches read back one token per
/// argument. Built on the first call and kept until the library is unloaded.
/// Throws Exception::E_NotEnoughMemory (the next call tries again).
[[nodiscard]] const WString& ProcessCommandLine();

}  // namespace qel::detail
