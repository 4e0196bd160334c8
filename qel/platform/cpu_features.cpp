#include "qel/platform/cpu_features.h"

#include <cpuid.h>

namespace qel::Platform {

bool CpuHasAesInstructions() noexcept {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  // The AES instructions work on XMM registers only, whose state every
  // x86-64 kernel saves, so no XGETBV check is needed.
  return (ecx & bit_AES) != 0 && (ecx & bit_SSE4_1) != 0;
}

}  // namespace qel::Platform
