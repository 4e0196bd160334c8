// The library-wide mutex: one recursive QelMutex for the whole library, for
// changes of process-wide state that several threads may make at once (the
// floating-point control word and its disabler depth).
//
//   std::scoped_lock lock(qel::Multithread::GetLibraryMutex());
//   ... change the shared state ...
//
// It is created while the library loads, before any exported function can
// run, and is the first process-wide object destroyed when it unloads
// (library_objects_internal.h). Internal: not exported, not installed.
#pragma once

#include "qel/multithread/qel_mutex.h"

namespace qel::Multithread {

/// The library-wide mutex; always initialised while the library is loaded.
[[nodiscard]] QelMutex& GetLibraryMutex() noexcept;

}  // namespace qel::Multithread
