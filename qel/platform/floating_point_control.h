// The calling thread's floating-point exception masks and status flags, in
// the mask encoding of the runtime library's control word (a set bit masks
// its exception), on both units: the SSE unit's (MXCSR), which double and
// float use, and the x87 unit's, which long double uses (on 64-bit Windows
// the runtime library's own control word is the SSE unit's, and the x87
// unit is set beside it):
//
//   // nothing pending before unmasking, then division by zero unmasked
//   Platform::ClearFlagsAndWriteFloatingPointMask(FloatingPointMask::kAll & ~FloatingPointMask::kZeroDivide);
//   ... 1.0 / 0.0 now traps (SIGFPE; on Windows STATUS_FLOAT_DIVIDE_BY_ZERO) ...
//
// Nothing else of either control word (rounding, precision, flush-to-zero,
// denormals-are-zero) is read or changed here.
#pragma once

namespace qel::Platform {

namespace FloatingPointMask {
inline constexpr unsigned int kInexact = 0x1u;
inline constexpr unsigned int kUnderflow = 0x2u;
inline constexpr unsigned int kOverflow = 0x4u;
inline constexpr unsigned int kZeroDivide = 0x8u;
inline constexpr unsigned int kInvalid = 0x10u;
inline constexpr unsigned int kDenormal = 0x80000u;
/// Every exception-mask bit.
inline constexpr unsigned int kAll = 0x8001Fu;
/// Set in a value read when the SSE and x87 masks differ; never written.
inline constexpr unsigned int kAmbiguous = 0x80000000u;
}  // namespace FloatingPointMask

/// Clears the pending exception flags of both units, so that unmasking an
/// exception does not raise it at once for an earlier event.
void ClearFloatingPointFlags() noexcept;

/// The calling thread's exception masks: the SSE unit's, with kAmbiguous
/// added when the x87 unit's differ.
[[nodiscard]] unsigned int ReadFloatingPointMask() noexcept;

/// Clears the pending exception flags of both units and then sets their
/// exception masks to the kAll bits of `mask`.
void ClearFlagsAndWriteFloatingPointMask(unsigned int mask) noexcept;

}  // namespace qel::Platform
