// The x86-64 processor's two floating-point units as their registers hold
// them, the same on every system: the SSE unit's MXCSR (float and double)
// and the x87 unit's control and status words (long double). Both keep six
// exception bits in one order (invalid, denormal, zero divide, overflow,
// underflow, inexact): the x87 unit its masks in bits 0 to 5 of the control
// word and its flags in the status word, MXCSR its flags in bits 0 to 5 and
// its masks seven bits higher. The runtime library's control word orders
// them otherwise (FloatingPointMask); the conversions are here.
//
//   WriteX87Control((ReadX87Control() & ~kUnitExceptionBits) | ToUnitBits(mask));
#pragma once

#include <array>
#include <cstdint>

#include "qel/platform/floating_point_control.h"

namespace qel::Platform::FloatingPointUnits {

inline constexpr std::uint32_t kUnitExceptionBits = 0x3Fu;
inline constexpr unsigned int kSseMaskShift = 7;

namespace detail {
struct ExceptionBit {
  unsigned int runtime;
  std::uint32_t unit;
};
inline constexpr std::array<ExceptionBit, 6> kExceptionBits{{
    {FloatingPointMask::kInvalid, 0x01u},
    {FloatingPointMask::kDenormal, 0x02u},
    {FloatingPointMask::kZeroDivide, 0x04u},
    {FloatingPointMask::kOverflow, 0x08u},
    {FloatingPointMask::kUnderflow, 0x10u},
    {FloatingPointMask::kInexact, 0x20u},
}};
}  // namespace detail

/// The units' six exception bits for the runtime's bits of `mask`.
[[nodiscard]] constexpr std::uint32_t ToUnitBits(unsigned int mask) noexcept {
  std::uint32_t unit = 0;
  for (const detail::ExceptionBit& bit : detail::kExceptionBits) {
    if ((mask & bit.runtime) != 0) unit |= bit.unit;
  }
  return unit;
}

/// The runtime's bits for the units' six exception bits `unit`.
[[nodiscard]] constexpr unsigned int FromUnitBits(std::uint32_t unit) noexcept {
  unsigned int mask = 0;
  for (const detail::ExceptionBit& bit : detail::kExceptionBits) {
    if ((unit & bit.unit) != 0) mask |= bit.runtime;
  }
  return mask;
}

[[nodiscard]] inline std::uint32_t ReadMxcsr() noexcept {
  std::uint32_t control = 0;
  asm volatile("stmxcsr %0" : "=m"(control));
  return control;
}

inline void WriteMxcsr(std::uint32_t control) noexcept { asm volatile("ldmxcsr %0" : : "m"(control)); }

[[nodiscard]] inline std::uint16_t ReadX87Control() noexcept {
  std::uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  return control;
}

inline void WriteX87Control(std::uint16_t control) noexcept { asm volatile("fldcw %0" : : "m"(control)); }

/// Clears the x87 unit's exception flags, its summary and busy bits.
inline void ClearX87Flags() noexcept { asm volatile("fnclex"); }

}  // namespace qel::Platform::FloatingPointUnits
