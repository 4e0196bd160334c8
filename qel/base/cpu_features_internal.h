// What the processor running the library offers beyond the x86-64 baseline,
// asked once so that code with a faster path can pick it at run time.
//
//   if (qel::Platform::CpuHasAesInstructions()) UseHardwareAes();
#pragma once

namespace qel::Platform {

/// True when the processor executes the AES round instructions (AES-NI)
/// together with SSE4.1, which the hardware block cipher relies on.
[[nodiscard]] bool CpuHasAesInstructions() noexcept;

}  // namespace qel::Platform
