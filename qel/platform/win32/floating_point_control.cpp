#include "qel/platform/floating_point_control.h"

#include <float.h>

// The runtime library's control word is, on 64-bit Windows, the SSE unit's
// MXCSR alone; the x87 unit is left as it is, as every Windows program on
// x64 expects. Its mask bits are those of FloatingPointMask, and its only
// way to report both units at once is never taken, so a value read is never
// kAmbiguous.

namespace qel::Platform {

static_assert(FloatingPointMask::kAll == _MCW_EM && FloatingPointMask::kInvalid == _EM_INVALID &&
              FloatingPointMask::kDenormal == _EM_DENORMAL && FloatingPointMask::kZeroDivide == _EM_ZERODIVIDE &&
              FloatingPointMask::kOverflow == _EM_OVERFLOW && FloatingPointMask::kUnderflow == _EM_UNDERFLOW &&
              FloatingPointMask::kInexact == _EM_INEXACT,
              "the masks are the runtime library's");

void ClearFloatingPointFlags() noexcept { (void)_clearfp(); }

unsigned int ReadFloatingPointMask() noexcept {
  unsigned int control = 0;
  if (_controlfp_s(&control, 0, 0) != 0) return FloatingPointMask::kAll;
  return control & (FloatingPointMask::kAll | FloatingPointMask::kAmbiguous);
}

void ClearFlagsAndWriteFloatingPointMask(unsigned int mask) noexcept {
  (void)_clearfp();
  unsigned int control = 0;
  (void)_controlfp_s(&control, mask & FloatingPointMask::kAll, _MCW_EM);
}

}  // namespace qel::Platform
