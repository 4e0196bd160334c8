// Work that must be done around fork, for objects that hold threads or locks.
#pragma once

namespace qel::Platform {

/// Calls `prepare` in the forking thread just before the process is copied,
/// then `parent` in the parent and `child` in the child once it is (in the
/// order they were added: prepare handlers run last-added first). Only the
/// forking thread goes on in the child: state that other threads held must
/// be put right in `child`. Nothing where the system has no fork. Handlers
/// of a library that is unloaded are dropped with it.
void AddForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

}  // namespace qel::Platform
