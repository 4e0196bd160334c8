#include "qel/platform/floating_point_control.h"

#include <cstdint>

#include "qel/platform/floating_point_units_internal.h"

// Linux has no runtime control word of its own: the processor's two units
// are read and written directly.

namespace qel::Platform {

using namespace FloatingPointUnits;

void ClearFloatingPointFlags() noexcept {
  ClearX87Flags();
  WriteMxcsr(ReadMxcsr() & ~kUnitExceptionBits);
}

unsigned int ReadFloatingPointMask() noexcept {
  const std::uint32_t sse = (ReadMxcsr() >> kSseMaskShift) & kUnitExceptionBits;
  const std::uint32_t x87 = ReadX87Control() & kUnitExceptionBits;
  const unsigned int mask = FromUnitBits(sse);
  return sse == x87 ? mask : mask | FloatingPointMask::kAmbiguous;
}

// One write per unit: loading either control register stalls the pipeline.
void ClearFlagsAndWriteFloatingPointMask(unsigned int mask) noexcept {
  const std::uint32_t unit = ToUnitBits(mask);
  ClearX87Flags();
  WriteMxcsr((ReadMxcsr() & ~(kUnitExceptionBits << kSseMaskShift) & ~kUnitExceptionBits) | (unit << kSseMaskShift));
  WriteX87Control(static_cast<std::uint16_t>((ReadX87Control() & ~kUnitExceptionBits) | unit));
}

}  // namespace qel::Platform
