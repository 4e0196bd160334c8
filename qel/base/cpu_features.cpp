#include "qel/base/cpu_features_internal.h"

#include <cpuid.h>

namespace qel::detail {

namespace {

struct CpuFeatures {
  bool aes = false;
  bool ssse3 = false;
  bool avx2 = false;
};

CpuFeatures Detect() noexcept {
  CpuFeatures features;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    // The AES instructions work on XMM registers only, whose state every
    // x86-64 kernel saves, so no XGETBV check is needed.
    features.aes = (ecx & bit_AES) != 0 && (ecx & bit_SSE4_1) != 0;
    features.ssse3 = (ecx & bit_SSSE3) != 0;
  }
  // The compiler's own check of AVX2 also asks XGETBV whether the operating
  // system saves the YMM registers. Statics of other sources may ask during
  // static initialisation, before the compiler's data would be filled.
  __builtin_cpu_init();
  features.avx2 = __builtin_cpu_supports("avx2");
  return features;
}

// Asked once, on the first question, which may come from another source's
// static initialisation; loops that test a feature keep the answer.
const CpuFeatures& Features() noexcept {
  static const CpuFeatures features = Detect();
  return features;
}

}  // namespace

bool CpuHasAesInstructions() noexcept { return Features().aes; }
bool CpuHasSsse3() noexcept { return Features().ssse3; }
bool CpuHasAvx2() noexcept { return Features().avx2; }

}  // namespace qel::detail
