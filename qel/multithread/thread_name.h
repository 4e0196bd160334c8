// The calling thread's name (its description): the full text for the
// library's users, and its first 15 bytes for the operating system's tools.
//
//   qel::Multithread::SetCurrentThreadName("scan importer");
//   qel::String name = qel::Multithread::GetCurrentThreadName();  // "scan importer"
//
// Names are narrow text in the process's narrow encoding: UTF-8 under a
// UTF-8 locale, the locale's multibyte encoding otherwise. They are kept as
// UTF-16, so a name that converts to UTF-16 and back unchanged reads back
// exactly as it was set.
#pragma once

#include "qel/export.h"
#include "qel/memory/containers.h"

namespace qel::Multithread {

/// The calling thread's name as last set with SetCurrentThreadName; empty
/// when it has none or the name cannot be converted back.
[[nodiscard]] QEL_API String GetCurrentThreadName();

/// Names the calling thread; the system's name is set on every call, also
/// when `name` is the name the library holds already (another party may
/// have renamed the thread since). Reports nothing: a name that does not
/// decode in the process's narrow encoding leaves the thread's name as it
/// was. Only exhaustion of memory is thrown (E_NotEnoughMemory or
/// std::bad_alloc).
QEL_API void SetCurrentThreadName(const String& name);

}  // namespace qel::Multithread
