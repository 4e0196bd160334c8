#include "qel/crypto/aes_engine_internal.h"

#include <atomic>

#include "qel/base/cpu_features_internal.h"

namespace qel::detail {

namespace {

// Null until the first use decides, or until a test forces an engine.
constinit std::atomic<const AesEngine*> g_engine{nullptr};

}  // namespace

AesEngineKind PreferredAesEngine() noexcept {
  return detail::CpuHasAesInstructions() ? AesEngineKind::Hardware : AesEngineKind::Portable;
}

const AesEngine& CurrentAesEngine() noexcept {
  const AesEngine* engine = g_engine.load(std::memory_order_acquire);
  if (engine == nullptr) {
    const AesEngine* preferred =
        PreferredAesEngine() == AesEngineKind::Hardware ? &HardwareAesEngine() : &PortableAesEngine();
    // A choice stored meanwhile by another thread (a forced one) wins.
    if (g_engine.compare_exchange_strong(engine, preferred, std::memory_order_acq_rel)) engine = preferred;
  }
  return *engine;
}

bool UseAesEngine(AesEngineKind kind) noexcept {
  if (kind == AesEngineKind::Hardware && !detail::CpuHasAesInstructions()) return false;
  g_engine.store(kind == AesEngineKind::Hardware ? &HardwareAesEngine() : &PortableAesEngine(),
                 std::memory_order_release);
  return true;
}

}  // namespace qel::detail
