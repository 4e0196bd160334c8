// Benchmarks that always run the peer a user would pick instead, in the same
// process, and end with one table of ratios.
//
//   const qel::bench::Comparison malloc16{
//       "malloc_free 16 B",
//       {"qel::Malloc", [](benchmark::State& state) { ... }},
//       {{"mi_malloc", 0.97, [](benchmark::State& state) { ... }},
//        {"glibc malloc", 1.0, [](benchmark::State& state) { ... }}},
//       [](benchmark::internal::Benchmark* b) { b->Threads(8); }};
//
// Each side becomes the benchmark "<comparison>/<label>". At the end the
// table gives, for every peer, both times per iteration and the ratio ours
// over the peer's as throughput (the peer's time over ours), so higher is
// better, against the goal: the lowest ratio we accept.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace qel::bench {

struct Side {
  std::string label;
  std::function<void(benchmark::State&)> body;
};

struct Peer {
  std::string label;
  double goal;  // the lowest acceptable ratio of our throughput to the peer's; 0: shown for reference only
  std::function<void(benchmark::State&)> body;
};

/// Registers one comparison at static-initialisation time. `configure` is
/// applied alike to our side and every peer (threads, ranges, manual time).
struct Comparison {
  Comparison(std::string name, Side ours, std::vector<Peer> peers,
             std::function<void(benchmark::internal::Benchmark*)> configure = {});
};

}  // namespace qel::bench
