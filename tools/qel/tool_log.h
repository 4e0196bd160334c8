// The qel tool's own log. Its records go to standard error, and to the file
// that --log-file names, so that standard output carries only what a command
// prints: digests, ciphertext, plaintext. The library's process-wide logger
// is left as the library sets it up.
//
//   qel::tool::ToolLog().Log(qel::Log::Verbosity::Debug, "qel md5: started");
#pragma once

#include "qel/log/logger_extended.h"

namespace qel::tool {

/// The tool's logger: verbosity Info and one standard-error output to begin
/// with. Made on the first call.
[[nodiscard]] qel::Log::LoggerExtended& ToolLog();

}  // namespace qel::tool
