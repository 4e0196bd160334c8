/*
 * Registers both sides of each comparison as benchmarks and, after the usual console output,
 * prints one table of our time against each peer's. The constructor runs during static
 * initialisation and records one entry per peer in a shared registry; main then runs the
 * benchmarks with a reporter that collects times by name and joins them to those entries at the
 * end. The two halves meet only through the benchmark name, so the registered and the reported
 * name must stay identical.
 */
#include "comparison.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel::bench {

namespace {

struct PeerEntry {
  std::string comparison;
  std::string ours;  // benchmark name of our side
  std::string peer;  // benchmark name of the peer
  std::string peerLabel;
  double goal;
};

struct Registry {
  std::vector<PeerEntry> entries;
};

// A function-local static is built on first use, so comparisons defined in other source files can
// register whatever the order of static initialisation.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Forwards to the console and keeps each benchmark's time per iteration, in
// nanoseconds; a median of repetitions wins over single runs.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // The function name leaves out suffixes such as "/threads:8/real_time", so it still equals
      // the name given at registration.
      const std::string name = run.run_name.function_name;
      // An unknown name reads as false here, so a first single run is stored; later single runs
      // replace it until a median arrives.
      if (median || !m_fromMedian[name]) {
        m_nanoseconds[name] = run.GetAdjustedRealTime() * UnitToNanoseconds(run.time_unit);
        m_fromMedian[name] = median;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    // A benchmark filter or an error can leave a side without a time; such pairs get no row.
    std::vector<const PeerEntry*> ran;
    for (const PeerEntry& entry : TheRegistry().entries)
      if (m_nanoseconds.contains(entry.ours) && m_nanoseconds.contains(entry.peer)) ran.push_back(&entry);
    if (ran.empty()) return;
    std::printf("\n%-58s %14s %14s %8s %7s  %s\n", "comparison (ours vs peer)", "ours ns/iter", "peer ns/iter",
                "ratio", "goal", "met");
    for (const PeerEntry* entry : ran) {
      const double ours = m_nanoseconds[entry->ours];
      const double peer = m_nanoseconds[entry->peer];
      // With ours at 80 ns and the peer at 100 ns this gives 1.25.
      const double ratio = peer / ours;
      const std::string label = entry->comparison + " vs " + entry->peerLabel;
      if (entry->goal > 0)
        std::printf("%-58s %14.1f %14.1f %8.3f %7.2f  %s\n", label.c_str(), ours, peer, ratio, entry->goal,
                    ratio >= entry->goal ? "yes" : "NO");
      else
        std::printf("%-58s %14.1f %14.1f %8.3f %7s  %s\n", label.c_str(), ours, peer, ratio, "-", "reference");
    }
  }

 private:
  static double UnitToNanoseconds(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1.0;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kSecond: return 1e9;
    }
    return 1.0;
  }

  std::map<std::string, double> m_nanoseconds;
  std::map<std::string, bool> m_fromMedian;
};

}  // namespace

// Our side is registered once however many peers there are; two peers give two entries that share
// our name.
Comparison::Comparison(std::string name, Side ours, std::vector<Peer> peers,
                       std::function<void(benchmark::internal::Benchmark*)> configure) {
  const std::string ourName = name + "/" + ours.label;
  auto* benchmark = benchmark::RegisterBenchmark(ourName.c_str(), ours.body);
  if (configure) configure(benchmark);
  for (Peer& peer : peers) {
    const std::string peerName = name + "/" + peer.label;
    auto* peerBenchmark = benchmark::RegisterBenchmark(peerName.c_str(), peer.body);
    if (configure) configure(peerBenchmark);
    TheRegistry().entries.push_back({name, ourName, peerName, peer.label, peer.goal});
  }
}

}  // namespace qel::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qel::bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
