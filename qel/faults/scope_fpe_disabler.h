// ScopeFPEDisabler masks every floating-point exception of the calling
// thread while a scope runs; the outermost disabler of the thread puts the
// process-wide default (qel/faults/fpe_control.h) back when it ends.
//
//   {
//     qel::ScopeFPEDisabler quiet;
//     double slope = rise / run;  // run == 0: an infinity, no trap
//   }                             // the default applies again
//
// Disablers nest per thread: a thread's own count decides, so one thread's
// disablers never leave another thread masked. While the floating-point
// service is not active (qel::FPE::ActiveFPE), a disabler does nothing,
// and one made before activation does nothing at its end either.
#pragma once

#include "qel/base/export.h"

namespace qel {

class QEL_API ScopeFPEDisabler {
 public:
  /// Clears the pending exception flags and masks every exception of the
  /// calling thread. Throws std::system_error when the library-wide mutex
  /// cannot be locked; nothing changes then.
  ScopeFPEDisabler();
  /// If this is the thread's outermost disabler, clears the pending flags and
  /// applies the default status.
  ~ScopeFPEDisabler();

  ScopeFPEDisabler(const ScopeFPEDisabler&) = delete;
  ScopeFPEDisabler& operator=(const ScopeFPEDisabler&) = delete;
  // Bound to the scope and the thread that made it.
  static void* operator new(decltype(sizeof(0))) = delete;
  static void* operator new[](decltype(sizeof(0))) = delete;

 private:
  bool m_counted = false;
};

}  // namespace qel
