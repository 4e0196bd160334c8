#include "qel/memory/memory_peak_tracker.h"

namespace qel::Memory {

constinit MemoryPeakTracker MemoryPeakTracker::s_instance;

MemoryPeakTracker& MemoryPeakTracker::Instance() noexcept { return s_instance; }

// The running flag only gates reports; it orders no other memory.
void MemoryPeakTracker::Start() noexcept { m_running.store(true, std::memory_order_relaxed); }

void MemoryPeakTracker::Stop() noexcept { m_running.store(false, std::memory_order_relaxed); }

void MemoryPeakTracker::Reset() noexcept {
  m_usage.exchange(0);
  m_peak.exchange(0);
}

void MemoryPeakTracker::IncreaseMemoryUsage(std::int64_t amount) noexcept {
  if (!m_running.load(std::memory_order_relaxed)) return;
  m_usage.fetch_add(amount);
  if (amount > 0) Update();
}

std::uint64_t MemoryPeakTracker::GetPeak() const noexcept { return m_peak.load(); }

std::int64_t MemoryPeakTracker::GetUsage() const noexcept { return m_usage.load(); }

void MemoryPeakTracker::Update() noexcept {
  // The usage is read afresh rather than taken from the addition, so that a
  // report another thread made meanwhile is included.
  const std::int64_t usage = m_usage.load();
  if (usage < 0) return;
  const auto candidate = static_cast<std::uint64_t>(usage);
  std::uint64_t peak = m_peak.load();
  while (peak < candidate && !m_peak.compare_exchange_weak(peak, candidate)) {
  }
}

}  // namespace qel::Memory
