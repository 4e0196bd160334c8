// Floating-point exception control: one process-wide default status, either
// trapping (invalid operation, division by zero and overflow raise a
// floating-point exception; denormal, underflow and inexact stay masked) or
// quiet (everything masked), applied to a thread on request.
//
//   qel::FPE::SetDefaultFPEStatus(true);   // at start-up, before other threads
//   qel::FPE::ActiveFPE();                 // and applies it to this thread
//   qel::Exception::E_SEHException::EnableSEHException();
//   try {
//     double ratio = sum / count;          // count == 0: E_SEHException 0xc000008e
//   } catch (const qel::Exception::E_SEHException&) { ... }
//
// On a thread that did not enable E_SEHException, a trap ends the process by
// SIGFPE. qel::ScopeFPEDisabler masks everything while a scope runs. The
// statuses are values of the runtime library's control word: kTrappingStatus
// and kQuietStatus below, in the exception-mask bits kExceptionMaskBits. The
// rest of the control word (rounding, precision, denormal handling) is never
// changed. Every change of a thread's control word happens under the
// library-wide mutex; a failure to lock it (std::system_error) leaves the
// control word as it was.
#pragma once

#include "qel/base/export.h"

namespace qel::FPE {

/// Masks, when set: inexact 0x1, underflow 0x2, overflow 0x4, division by
/// zero 0x8, invalid operation 0x10, denormal operand 0x80000.
inline constexpr unsigned int kExceptionMaskBits = 0x0008001Fu;
/// Invalid operation, division by zero and overflow raise.
inline constexpr unsigned int kTrappingStatus = 0x00080003u;
/// Every exception masked.
inline constexpr unsigned int kQuietStatus = 0x0008001Fu;

/// Chooses the default status: trapping for true, quiet for false. Only the
/// first call counts, and only before ActiveFPE; later calls do nothing. No
/// thread's control word changes.
QEL_API void SetDefaultFPEStatus(bool enable);

/// Activates the service for the rest of the process (choosing trapping if
/// no default was chosen) and applies the default to the calling thread.
QEL_API void ActiveFPE();

/// When the service is active, applies the default status to the calling
/// thread (pending exception flags are cleared first); otherwise does
/// nothing.
QEL_API void RestoreDefaultFPEStatus();

/// True only when the service is active, the default is trapping and the
/// calling thread's masks are exactly the trapping status. Clears the
/// thread's pending exception flags when it looks at them.
[[nodiscard]] QEL_API bool GetCurrentFPEStatus();

}  // namespace qel::FPE
