// The library-wide mutex: one recursive QelMutex for the whole library, for
// changes of process-wide state that several threads may make at once (the
// floating-point control word and its disabler depth).
//
//   std::scoped_lock lock(qel::Multithread::GetLibraryMutex());
//   ... change the shared state ...
//
// It is the first process-wide object created while the library loads and
// the last destroyed when it unloads (library_objects_internal.h), so that
// it exists as long as any other part of the library can run: the global
// task group's destructor waits for tasks that may still take it.
// Internal: not exported, not installed.
#pragma once

#include "qel/multithread/qel_mutex.h"

namespace qel::Multithread {

/// The library-wide mutex; always initialised while the library is loaded.
[[nodiscard]] QelMutex& GetLibraryMutex() noexcept;

}  // namespace qel::Multithread
