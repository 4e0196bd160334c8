/*
 * Keeps one default exception mask for the process and writes it into the control word of the
 * thread that asks. The default is settled once, by SetDefaultFPEStatus or else by the first
 * ActiveFPE, which then sets the active flag for good. Activation changes the calling thread
 * alone; another thread takes the default by calling ActiveFPE or RestoreDefaultFPEStatus itself.
 */
#include "qel/faults/fpe_control.h"

#include <atomic>
#include <mutex>

#include "qel/faults/fpe_control_internal.h"
#include "qel/faults/library_mutex_internal.h"
#include "qel/platform/floating_point_control.h"

namespace qel {

namespace {

using FPE::kQuietStatus;
using FPE::kTrappingStatus;

static_assert(FPE::kExceptionMaskBits == Platform::FloatingPointMask::kAll);

// Changed under the library-wide mutex; read without it by the cheap
// "not active" checks, hence atomic. The default is published before
// `g_active` is set and never changes afterwards.
std::atomic<bool> g_active{false};
std::atomic<bool> g_defaultChosen{false};
std::atomic<unsigned int> g_defaultStatus{kTrappingStatus};

}  // namespace

namespace detail {

bool IsFpeActive() noexcept { return g_active.load(std::memory_order_acquire); }

unsigned int DefaultFpeStatus() noexcept { return g_defaultStatus.load(std::memory_order_relaxed); }

void ApplyFpeStatusToThisThread(unsigned int status) noexcept {
  Platform::ClearFlagsAndWriteFloatingPointMask(status);
}

}  // namespace detail

namespace FPE {

void SetDefaultFPEStatus(bool enable) {
  std::scoped_lock lock(Multithread::GetLibraryMutex());
  if (g_active.load(std::memory_order_relaxed) || g_defaultChosen.load(std::memory_order_relaxed)) return;
  g_defaultStatus.store(enable ? kTrappingStatus : kQuietStatus, std::memory_order_relaxed);
  g_defaultChosen.store(true, std::memory_order_relaxed);
}

void ActiveFPE() {
  std::scoped_lock lock(Multithread::GetLibraryMutex());
  if (!g_active.load(std::memory_order_relaxed)) {
    if (!g_defaultChosen.load(std::memory_order_relaxed)) {
      g_defaultStatus.store(kTrappingStatus, std::memory_order_relaxed);
      g_defaultChosen.store(true, std::memory_order_relaxed);
    }
    // The release store pairs with the acquire load in IsFpeActive: a thread that sees true also
    // sees the final g_defaultStatus, though that is read relaxed.
    g_active.store(true, std::memory_order_release);
  }
  // Outside the if, so a later call from a second thread still applies the default there.
  detail::ApplyFpeStatusToThisThread(detail::DefaultFpeStatus());
}

void RestoreDefaultFPEStatus() {
  if (!detail::IsFpeActive()) return;
  std::scoped_lock lock(Multithread::GetLibraryMutex());
  detail::ApplyFpeStatusToThisThread(detail::DefaultFpeStatus());
}

bool GetCurrentFPEStatus() {
  if (!detail::IsFpeActive() || detail::DefaultFpeStatus() != kTrappingStatus) return false;
  std::scoped_lock lock(Multithread::GetLibraryMutex());
  Platform::ClearFloatingPointFlags();
  // Exact match: with division by zero masked as well, the mask reads 0x0008000B, not 0x00080003,
  // and the result is false.
  return Platform::ReadFloatingPointMask() == kTrappingStatus;
}

}  // namespace FPE

}  // namespace qel
