#include "qel/platform/floating_point_control.h"

#include <float.h>

#include <cstdint>

#include "qel/platform/floating_point_units_internal.h"

// The runtime library's control word is, on 64-bit Windows, the SSE unit's
// MXCSR: _controlfp_s, _clearfp and _statusfp speak for it. MinGW's long
// double computes on the x87 unit, whose control word the 64-bit runtime
// leaves alone (Wine's _clearfp leaves its flags too), so its masks are
// written and its flags cleared here beside the runtime's: trapping that
// covered double but not long double would be half a setting. A read
// reports the runtime's word, with kAmbiguous (the runtime's _EM_AMBIGUOUS)
// when the x87 unit's masks differ, as the 32-bit runtime does for the same
// two units.

namespace qel::Platform {

static_assert(FloatingPointMask::kAll == _MCW_EM && FloatingPointMask::kInvalid == _EM_INVALID &&
                  FloatingPointMask::kDenormal == _EM_DENORMAL && FloatingPointMask::kZeroDivide == _EM_ZERODIVIDE &&
                  FloatingPointMask::kOverflow == _EM_OVERFLOW && FloatingPointMask::kUnderflow == _EM_UNDERFLOW &&
                  FloatingPointMask::kInexact == _EM_INEXACT,
              "the masks are the runtime library's");
// The runtime's _EM_AMBIGUOUS, which MinGW's headers do not declare.
static_assert(FloatingPointMask::kAmbiguous == 0x80000000u);

using namespace FloatingPointUnits;

void ClearFloatingPointFlags() noexcept {
  static_cast<void>(_clearfp());
  ClearX87Flags();
}

unsigned int ReadFloatingPointMask() noexcept {
  unsigned int control = 0;
  static_cast<void>(_controlfp_s(&control, 0, 0));
  const unsigned int mask = control & FloatingPointMask::kAll;
  return (ReadX87Control() & kUnitExceptionBits) == ToUnitBits(mask) ? mask : mask | FloatingPointMask::kAmbiguous;
}

void ClearFlagsAndWriteFloatingPointMask(unsigned int mask) noexcept {
  ClearFloatingPointFlags();
  unsigned int control = 0;
  static_cast<void>(_controlfp_s(&control, mask & FloatingPointMask::kAll, _MCW_EM));
  WriteX87Control(static_cast<std::uint16_t>((ReadX87Control() & ~kUnitExceptionBits) | ToUnitBits(mask)));
}

}  // namespace qel::Platform
