/*
 * Defines the library's single shared mutex and returns a reference to it, never a copy.
 */
#include "qel/faults/library_mutex_internal.h"

#include "qel/base/library_objects_internal.h"

namespace qel::Multithread {

namespace {

QEL_LIBRARY_OBJECT(LibraryMutex) QelMutex g_libraryMutex{true};

}  // namespace

QelMutex& GetLibraryMutex() noexcept { return g_libraryMutex; }

}  // namespace qel::Multithread
