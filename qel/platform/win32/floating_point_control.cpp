#include "qel/platform/floating_point_control.h"

#include <float.h>

#include <cstdint>

// The runtime library's control word is, on 64-bit Windows, the SSE unit's
// MXCSR: _controlfp_s, _clearfp and _statusfp speak for it. MinGW's long
// double computes on the x87 unit, whose control word the 64-bit runtime
// leaves alone (Wine's _clearfp leaves its flags too), so its masks are
// written and its flags cleared here beside the runtime's: trapping that covered double but not
// long double would be half a setting. A read reports the runtime's word,
// with kAmbiguous (the runtime's _EM_AMBIGUOUS) when the x87 unit's masks differ, as the 32-bit
// runtime does for the same two units.

namespace qel::Platform {

static_assert(FloatingPointMask::kAll == _MCW_EM && FloatingPointMask::kInvalid == _EM_INVALID &&
                  FloatingPointMask::kDenormal == _EM_DENORMAL && FloatingPointMask::kZeroDivide == _EM_ZERODIVIDE &&
                  FloatingPointMask::kOverflow == _EM_OVERFLOW && FloatingPointMask::kUnderflow == _EM_UNDERFLOW &&
                  FloatingPointMask::kInexact == _EM_INEXACT,
              "the masks are the runtime library's");
// The runtime's _EM_AMBIGUOUS, which MinGW's headers do not declare.
static_assert(FloatingPointMask::kAmbiguous == 0x80000000u);

namespace {

// The x87 control word keeps its six masks in bits 0 to 5, in the order
// invalid, denormal, zero divide, overflow, underflow, precision.
constexpr std::uint16_t kX87Masks = 0x3Fu;

struct MaskBit {
  unsigned int runtime;
  std::uint16_t x87;
};

constexpr MaskBit kMaskBits[] = {
    {FloatingPointMask::kInvalid, 0x01u},  {FloatingPointMask::kDenormal, 0x02u},
    {FloatingPointMask::kZeroDivide, 0x04u}, {FloatingPointMask::kOverflow, 0x08u},
    {FloatingPointMask::kUnderflow, 0x10u}, {FloatingPointMask::kInexact, 0x20u},
};

std::uint16_t ToX87Masks(unsigned int mask) {
  std::uint16_t x87 = 0;
  for (const MaskBit& bit : kMaskBits) {
    if ((mask & bit.runtime) != 0) x87 |= bit.x87;
  }
  return x87;
}

std::uint16_t ReadX87() {
  std::uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  return control;
}

void WriteX87(std::uint16_t control) { asm volatile("fldcw %0" : : "m"(control)); }

}  // namespace

void ClearFloatingPointFlags() noexcept {
  static_cast<void>(_clearfp());
  asm volatile("fnclex");
}

unsigned int ReadFloatingPointMask() noexcept {
  unsigned int control = 0;
  static_cast<void>(_controlfp_s(&control, 0, 0));
  const unsigned int mask = control & FloatingPointMask::kAll;
  return (ReadX87() & kX87Masks) == ToX87Masks(mask) ? mask : mask | FloatingPointMask::kAmbiguous;
}

void ClearFlagsAndWriteFloatingPointMask(unsigned int mask) noexcept {
  ClearFloatingPointFlags();
  unsigned int control = 0;
  static_cast<void>(_controlfp_s(&control, mask & FloatingPointMask::kAll, _MCW_EM));
  WriteX87(static_cast<std::uint16_t>((ReadX87() & ~kX87Masks) | ToX87Masks(mask)));
}

}  // namespace qel::Platform
