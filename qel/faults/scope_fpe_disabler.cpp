#include "qel/faults/scope_fpe_disabler.h"

#include <cstdint>
#include <mutex>

#include "qel/faults/fpe_control.h"
#include "qel/faults/fpe_control_internal.h"
#include "qel/faults/library_mutex_internal.h"

namespace qel {

namespace {

// Live disablers of this thread. Counted per thread because the control
// word is per thread: with one count for the process, a thread whose
// disabler ended while another thread's was alive would stay masked for
// good and its floating-point faults would pass silently.
thread_local std::uint32_t t_disablerDepth = 0;

}  // namespace

ScopeFPEDisabler::ScopeFPEDisabler() {
  if (!detail::IsFpeActive()) return;
  std::scoped_lock lock(Multithread::GetLibraryMutex());
  detail::ApplyFpeStatusToThisThread(FPE::kQuietStatus);
  ++t_disablerDepth;
  m_counted = true;
}

// A disabler made before activation took no part in the count, so it must
// not take one away either (the count would wrap and never reach zero).
ScopeFPEDisabler::~ScopeFPEDisabler() {
  if (!m_counted) return;
  std::scoped_lock lock(Multithread::GetLibraryMutex());
  if (--t_disablerDepth == 0) detail::ApplyFpeStatusToThisThread(detail::DefaultFpeStatus());
}

}  // namespace qel
