// The reachability index of the instruction scheduler over graphs shaped
// like a large tensor graph's dependencies: many short chains of moves, few
// of them joined. Its memory follows the ancestors the nodes have, not the
// square of the node count.

#include <cstdint>

#include "bench/allocation_counter.h"
#include "benchmark/benchmark.h"
#include "model/graph/graph_algorithms.h"

namespace korvex {
namespace {

// `nodes` nodes in chains of four; every hundredth chain also waits on the
// one before it.
IntGraph ShortChains(int32_t nodes) {
  IntGraph graph;
  for (int32_t node = 0; node < nodes; ++node) graph.AddNode(node);
  for (int32_t node = 1; node < nodes; ++node) {
    if (node % 4 != 0 || node % 400 == 0) graph.AddEdge(node - 1, node);
  }
  return graph;
}

void BM_AncestorIndexOfShortChains(benchmark::State& state) {
  const IntGraph graph = ShortChains(static_cast<int32_t>(state.range(0)));
  int64_t peak_bytes = 0;
  for (auto _ : state) {
    const int64_t held_before = bench::LiveAllocatedBytes();
    bench::ResetPeakAllocatedBytes();
    AncestorIndex index(graph);
    benchmark::DoNotOptimize(index);
    peak_bytes = bench::PeakAllocatedBytes() - held_before;
  }
  state.counters["nodes"] = static_cast<double>(state.range(0));
  state.counters["peak_kb"] = static_cast<double>(peak_bytes) / 1024.0;
}

BENCHMARK(BM_AncestorIndexOfShortChains)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
