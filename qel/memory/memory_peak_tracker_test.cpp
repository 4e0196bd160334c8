/*
 * Runs scripted steps and concurrent reports against the tracker, then compares its usage and
 * peak. Because the tracker is shared by the whole process, the fixture stops and zeroes it around
 * each test, and the table test does so again before each case.
 */
#include "qel/memory/memory_peak_tracker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qel::Memory {
namespace {

// One process-wide tracker: every test starts it from zero and stopped.
class PeakTracker : public ::testing::Test {
 protected:
  // Stopping comes first, so that later reports are ignored once the values are zero.
  void SetUp() override {
    tracker.Stop();
    tracker.Reset();
  }
  void TearDown() override { SetUp(); }

  MemoryPeakTracker& tracker = MemoryPeakTracker::Instance();
};

TEST_F(PeakTracker, IsOneInstanceZeroAndStopped) {
  EXPECT_EQ(&MemoryPeakTracker::Instance(), &tracker);
  // Start has not been called, so this report must leave both figures at zero.
  tracker.IncreaseMemoryUsage(100);
  EXPECT_EQ(tracker.GetUsage(), 0);
  EXPECT_EQ(tracker.GetPeak(), 0u);
}

enum class Step { Start, Stop, Reset, Report };

struct TrackerCase {
  const char* description;
  // The number is the amount of a Report; the other steps ignore it.
  std::vector<std::pair<Step, std::int64_t>> steps;
  std::int64_t usage;
  std::uint64_t peak;
};

TEST_F(PeakTracker, FollowsReportsWhileRunning) {
  // In the first case the usage runs 100, 150, 30, 60, so the peak stays at 150 while the usage
  // ends at 60.
  const TrackerCase cases[] = {
      {"peak is the highest usage",
       {{Step::Start, 0}, {Step::Report, 100}, {Step::Report, 50}, {Step::Report, -120}, {Step::Report, 30}},
       60,
       150},
      {"negative usage never raises the peak", {{Step::Start, 0}, {Step::Report, -10}, {Step::Report, 5}}, -5, 0},
      {"reports before start and after stop are ignored",
       {{Step::Report, 70}, {Step::Start, 0}, {Step::Report, 10}, {Step::Stop, 0}, {Step::Report, 500}},
       10,
       10},
      {"counting resumes on the usage reached before",
       {{Step::Start, 0}, {Step::Report, 40}, {Step::Stop, 0}, {Step::Report, 1000}, {Step::Start, 0},
        {Step::Report, 10}},
       50,
       50},
      {"reset while running counts on from zero",
       {{Step::Start, 0}, {Step::Report, 100}, {Step::Reset, 0}, {Step::Report, 30}},
       30,
       30},
      {"reset keeps a stopped tracker stopped",
       {{Step::Start, 0}, {Step::Report, 100}, {Step::Stop, 0}, {Step::Reset, 0}, {Step::Report, 30}},
       0,
       0},
  };
  for (const TrackerCase& c : cases) {
    SCOPED_TRACE(c.description);
    SetUp();
    for (const auto& [step, amount] : c.steps) {
      switch (step) {
        case Step::Start: tracker.Start(); break;
        case Step::Stop: tracker.Stop(); break;
        case Step::Reset: tracker.Reset(); break;
        case Step::Report: tracker.IncreaseMemoryUsage(amount); break;
      }
    }
    EXPECT_EQ(tracker.GetUsage(), c.usage);
    EXPECT_EQ(tracker.GetPeak(), c.peak);
  }
}

TEST_F(PeakTracker, CountsReportsFromManyThreadsExactly) {
  constexpr int kThreads = 8;
  constexpr int kPairs = 20000;
  tracker.Start();
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([this] {
      for (int pair = 0; pair < kPairs; ++pair) {
        tracker.IncreaseMemoryUsage(3);
        tracker.IncreaseMemoryUsage(-1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each pair nets 2, so the total is 8 * 20000 * 2 = 320000.
  const std::int64_t final = std::int64_t{kThreads} * kPairs * 2;
  EXPECT_EQ(tracker.GetUsage(), final);
  // Each thread is at most one release behind the others at any moment.
  EXPECT_GE(tracker.GetPeak(), static_cast<std::uint64_t>(final));
  // Between its two reports a thread stands at most 1 above its own final sum, so eight threads
  // reach at most 320008. The lower bound holds because after the last +3 only releases remain,
  // and they bring the usage down to the final value.
  EXPECT_LE(tracker.GetPeak(), static_cast<std::uint64_t>(final + kThreads));
}

}  // namespace
}  // namespace qel::Memory
