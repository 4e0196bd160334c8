// What the processor running the library offers beyond the x86-64 baseline,
// so that code with a faster path can pick it at run time. The one place
// that asks the processor; the processor is asked once.
//
//   const bool kHasAvx2 = qel::detail::CpuHasAvx2();
//   if (kHasAvx2) EncodeWithAvx2(...);
#pragma once

namespace qel::detail {

/// True when the processor executes the AES round instructions (AES-NI)
/// together with SSE4.1, which the hardware block cipher relies on.
[[nodiscard]] bool CpuHasAesInstructions() noexcept;

/// True when the processor has SSSE3 (byte shuffles on XMM registers).
[[nodiscard]] bool CpuHasSsse3() noexcept;

/// True when the processor has AVX2 and the operating system saves the YMM
/// registers it uses.
[[nodiscard]] bool CpuHasAvx2() noexcept;

}  // namespace qel::detail
