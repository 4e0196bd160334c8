/*
 * Translates between the runtime's floating-point mask bits and those of the two hardware units,
 * x87 and SSE. Reading takes the mask from SSE and uses x87 to detect disagreement; writing gives
 * both units the same masks. The register accessors act on the calling thread's own control state.
 */
#include "qel/platform/floating_point_control.h"

#include <array>
#include <cstdint>

namespace qel::Platform {

namespace {

// The x87 control word keeps its six masks in bits 0 to 5; MXCSR keeps the
// same six, in the same order, seven bits higher (its flags in bits 0 to 5).
constexpr unsigned int kSseMaskShift = 7;
constexpr std::uint32_t kUnitMasks = 0x3Fu;
constexpr std::uint32_t kSseFlags = 0x3Fu;

struct MaskBit {
  unsigned int runtime;
  std::uint32_t unit;
};

constexpr std::array<MaskBit, 6> kMaskBits{{
    {FloatingPointMask::kInvalid, 0x01u},
    {FloatingPointMask::kDenormal, 0x02u},
    {FloatingPointMask::kZeroDivide, 0x04u},
    {FloatingPointMask::kOverflow, 0x08u},
    {FloatingPointMask::kUnderflow, 0x10u},
    {FloatingPointMask::kInexact, 0x20u},
}};

// Bits outside the six in the table are dropped. Invalid plus zero-divide gives 0x01 | 0x04 =
// 0x05.
std::uint32_t ToUnitMasks(unsigned int mask) {
  std::uint32_t unit = 0;
  for (const MaskBit& bit : kMaskBits) {
    if ((mask & bit.runtime) != 0) unit |= bit.unit;
  }
  return unit;
}

unsigned int FromUnitMasks(std::uint32_t unit) {
  unsigned int mask = 0;
  for (const MaskBit& bit : kMaskBits) {
    if ((unit & bit.unit) != 0) mask |= bit.runtime;
  }
  return mask;
}

std::uint32_t ReadSse() {
  std::uint32_t control = 0;
  asm volatile("stmxcsr %0" : "=m"(control));
  return control;
}

void WriteSse(std::uint32_t control) { asm volatile("ldmxcsr %0" : : "m"(control)); }

std::uint16_t ReadX87() {
  std::uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  return control;
}

void WriteX87(std::uint16_t control) { asm volatile("fldcw %0" : : "m"(control)); }

}  // namespace

void ClearFloatingPointFlags() noexcept {
  asm volatile("fnclex");
  WriteSse(ReadSse() & ~kSseFlags);
}

unsigned int ReadFloatingPointMask() noexcept {
  const std::uint32_t sse = (ReadSse() >> kSseMaskShift) & kUnitMasks;
  const std::uint32_t x87 = ReadX87() & kUnitMasks;
  const unsigned int mask = FromUnitMasks(sse);
  // When the units differ, the SSE masks are reported with kAmbiguous added, so SSE 0x3F against
  // x87 0x3E yields all six masks and that marker.
  return sse == x87 ? mask : mask | FloatingPointMask::kAmbiguous;
}

// One write per unit: loading either control register stalls the pipeline.
void ClearFlagsAndWriteFloatingPointMask(unsigned int mask) noexcept {
  const std::uint32_t unit = ToUnitMasks(mask);
  // The flags go before the new x87 masks are loaded: a stale flag whose exception becomes
  // unmasked would trap at the next waiting x87 instruction.
  asm volatile("fnclex");
  // Only masks and flags change; rounding and the other control bits are kept. Unit masks 0x05
  // land in MXCSR as 0x280.
  WriteSse((ReadSse() & ~(kUnitMasks << kSseMaskShift) & ~kSseFlags) | (unit << kSseMaskShift));
  WriteX87(static_cast<std::uint16_t>((ReadX87() & ~kUnitMasks) | unit));
}

}  // namespace qel::Platform
