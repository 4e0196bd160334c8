// Every file output alive in the process, so that fork and the unloading of
// the library reach them all.
//
// Around fork, every output's locks are taken before the process is copied
// and released after, and the child forgets what the parent has still to
// write: the child then writes only its own records, and finds no lock held
// by a thread it does not have. When the library unloads (at its place in the
// order of qel/base/library_objects_internal.h: after the process-wide
// logger), every output still alive writes out what it holds or queues,
// also those of loggers the application never destroyed, and from then on
// writes only what the unloading thread logs (FileOutput::Finish).
#pragma once

#include "qel/log/file_output_internal.h"

namespace qel::detail {

/// Adds `output`, fully constructed. Once the library is unloading, also
/// finishes it at once (FileOutput::Finish), as the unloading did the others.
void RegisterFileOutput(FileOutput& output) noexcept;

/// Removes `output`, before its destruction begins.
void UnregisterFileOutput(FileOutput& output) noexcept;

}  // namespace qel::detail
