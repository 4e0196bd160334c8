// The peak of the memory the application reports itself during a measured
// period, for example around one processing step. The library never feeds
// it: only the application's reports count, in the application's own unit
// (bytes by convention).
//
//   auto& tracker = qel::Memory::MemoryPeakTracker::Instance();
//   tracker.Reset();
//   tracker.Start();
//   tracker.IncreaseMemoryUsage(+static_cast<std::int64_t>(bytes));  // on allocation
//   tracker.IncreaseMemoryUsage(-static_cast<std::int64_t>(bytes));  // on release
//   tracker.Stop();
//   Report(tracker.GetPeak());
//
// Reports from many threads are counted exactly and the peak only falls
// through Reset. Reports racing with Start or Stop may or may not count, and
// a Reset racing with reports can leave a peak below a usage seen between
// its two steps.
#pragma once

#include <atomic>
#include <cstdint>

#include "qel/base/export.h"

namespace qel::Memory {

class QEL_API MemoryPeakTracker {
 public:
  /// The process-wide tracker: zero and stopped when the library is loaded.
  [[nodiscard]] static MemoryPeakTracker& Instance() noexcept;

  MemoryPeakTracker(const MemoryPeakTracker&) = delete;
  MemoryPeakTracker& operator=(const MemoryPeakTracker&) = delete;

  /// Counts reports from now on; usage and peak keep their values, so
  /// counting resumes where it stopped.
  void Start() noexcept;
  /// Ignores reports from now on; usage and peak keep their values.
  void Stop() noexcept;
  /// Sets usage, then peak, to zero (two steps, not one); running or not
  /// stays as it is.
  void Reset() noexcept;

  /// While running: adds `amount` (negative for a release) to the usage and,
  /// for a positive amount, raises the peak to the usage. Otherwise nothing.
  void IncreaseMemoryUsage(std::int64_t amount) noexcept;

  /// The highest non-negative usage seen since the last Reset.
  [[nodiscard]] std::uint64_t GetPeak() const noexcept;
  /// The sum of the amounts counted since the last Reset; may be negative.
  [[nodiscard]] std::int64_t GetUsage() const noexcept;

 private:
  constexpr MemoryPeakTracker() noexcept = default;
  void Update() noexcept;

  static MemoryPeakTracker s_instance;

  std::atomic<std::int64_t> m_usage{0};
  std::atomic<std::uint64_t> m_peak{0};
  std::atomic<bool> m_running{false};
};

}  // namespace qel::Memory
