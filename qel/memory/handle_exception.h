// HandleException sorts the exception being handled: critical errors go on
// up, everything else is absorbed.
//
//   try {
//     plugin.Initialize();
//   } catch (...) {
//     qel::HandleException();  // rethrows E_NotEnoughMemory, swallows the rest
//   }
#pragma once

#include "qel/base/export.h"

namespace qel {

/// Call only inside a catch block. Rethrows an exception catchable as
/// Exception::CriticalException; returns normally for any other exception of
/// any type. Called with no exception being handled, the runtime terminates.
QEL_API void HandleException();

}  // namespace qel
