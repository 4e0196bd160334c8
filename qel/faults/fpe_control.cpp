#include "qel/faults/fpe_control.h"

#include <atomic>
#include <mutex>

#include "qel/faults/fpe_control_internal.h"
#include "qel/faults/library_mutex_internal.h"
#include "qel/platform/floating_point_control.h"

namespace qel::FPE {

namespace {

static_assert(kExceptionMaskBits == Platform::FloatingPointMask::kAll);

// Changed under the library-wide mutex; read without it by the cheap
// "not active" checks, hence atomic. The default is published before
// `g_active` is set and never changes afterwards.
std::atomic<bool> g_active{false};
std::atomic<bool> g_defaultChosen{false};
std::atomic<unsigned int> g_defaultStatus{kTrappingStatus};

}  // namespace

namespace detail {

bool IsActive() noexcept { return g_active.load(std::memory_order_acquire); }

unsigned int DefaultStatus() noexcept { return g_defaultStatus.load(std::memory_order_relaxed); }

void ApplyToThisThread(unsigned int status) noexcept {
  Platform::ClearFlagsAndWriteFloatingPointMask(status);
}

}  // namespace detail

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
    g_active.store(true, std::memory_order_release);
  }
  detail::ApplyToThisThread(detail::DefaultStatus());
}

void RestoreDefaultFPEStatus() {
  if (!detail::IsActive()) return;
  std::scoped_lock lock(Multithread::GetLibraryMutex());
  detail::ApplyToThisThread(detail::DefaultStatus());
}

bool GetCurrentFPEStatus() {
  if (!detail::IsActive() || detail::DefaultStatus() != kTrappingStatus) return false;
  std::scoped_lock lock(Multithread::GetLibraryMutex());
  Platform::ClearFloatingPointFlags();
  return Platform::ReadFloatingPointMask() == kTrappingStatus;
}

}  // namespace qel::FPE
