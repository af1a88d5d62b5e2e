// The placement solver on generated memory plans: its time, the rows it
// uses against a first-fit baseline, and how closely it keeps a time limit.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "benchmark/benchmark.h"
#include "memory/buffer_lifetime.h"
#include "memory/first_fit_placement.h"
#include "memory/ilp_memory_allocator.h"
#include "memory/testing/buffer_sets.h"

namespace korvex::bench {
namespace {

using memory::AllocationMap;
using memory::BufferLifetime;
using memory::FirstFitPlacement;
using memory::IlpMemoryAllocator;
using memory::testing::OverlappingPairCount;
using memory::testing::PeakRows;
using memory::testing::PlacementFault;
using memory::testing::PlannerLikeBuffers;

// The set of the 1 s limit run; the others name their seed.
constexpr uint32_t kSeed = 1;
// The memory fitter's default limit.
constexpr int32_t kFitterTimeLimitMs = 5000;

// Generous room, so that the solver, not the capacity, decides the rows.
int32_t CapacityFor(const std::vector<BufferLifetime>& buffers) {
  return 2 * PeakRows(buffers);
}

void SetBufferSetCounters(benchmark::State& state,
                          const std::vector<BufferLifetime>& buffers) {
  state.counters["buffers"] = static_cast<double>(buffers.size());
  state.counters["overlapping_pairs"] =
      static_cast<double>(OverlappingPairCount(buffers));
  state.counters["peak_rows"] = PeakRows(buffers);
}

// (used - peak) / peak.
double Fragmentation(int32_t used, int32_t peak) {
  return static_cast<double>(used - peak) / peak;
}

// Args: buffer count, search workers, seed, and 1 to start the search from
// the first-fit placement.
void BM_IlpPlacement(benchmark::State& state) {
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(
      static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(2)));
  const int32_t capacity = CapacityFor(buffers);
  int32_t used = 0;
  for (auto _ : state) {
    IlpMemoryAllocator allocator(capacity, 0,
                                 static_cast<int32_t>(state.range(1)),
                                 kFitterTimeLimitMs, 0);
    for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
    if (state.range(3) != 0) {
      AllocationMap start;
      FirstFitPlacement(buffers, &start);
      allocator.SetStartingPlacement(start);
    }
    AllocationMap map;
    absl::StatusOr<int32_t> result = allocator.Solve(&map);
    if (!result.ok()) {
      state.SkipWithError(result.status().ToString().c_str());
      return;
    }
    if (const std::string fault = PlacementFault(buffers, map, capacity);
        !fault.empty()) {
      state.SkipWithError(fault.c_str());
      return;
    }
    used = *result;
  }
  SetBufferSetCounters(state, buffers);
  state.counters["used_rows"] = used;
  state.counters["fragmentation"] = Fragmentation(used, PeakRows(buffers));
}
BENCHMARK(BM_IlpPlacement)
    ->ArgsProduct({{50, 100, 200, 500}, {1}, {1, 2, 3}, {0, 1}})
    ->Args({500, 4, 1, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Args: buffer count, seed.
void BM_FirstFitPlacement(benchmark::State& state) {
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(
      static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  int32_t used = 0;
  for (auto _ : state) {
    AllocationMap map;
    used = FirstFitPlacement(buffers, &map);
    benchmark::DoNotOptimize(map);
  }
  AllocationMap map;
  FirstFitPlacement(buffers, &map);
  if (const std::string fault = PlacementFault(buffers, map, used);
      !fault.empty()) {
    state.SkipWithError(fault.c_str());
  }
  SetBufferSetCounters(state, buffers);
  state.counters["used_rows"] = used;
  state.counters["fragmentation"] = Fragmentation(used, PeakRows(buffers));
}
BENCHMARK(BM_FirstFitPlacement)
    ->ArgsProduct({{50, 100, 200, 500}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

// Args: buffer count. Buffer i lives from step i over half the count of
// steps, as the shards of a sharded input held through the plan do: every
// placement meets half the placed buffers, each over half its steps. A
// placement that visits each live buffer once a step grows as the cube of
// the count; one that meets each once, as its square.
void BM_FirstFitPlacementOfLongLivedBuffers(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  std::vector<BufferLifetime> buffers;
  for (int32_t i = 0; i < count; ++i) {
    buffers.push_back(memory::testing::MakeBuffer("b" + std::to_string(i), i,
                                                  i + count / 2, 1 + i % 3, 1));
  }
  int32_t used = 0;
  for (auto _ : state) {
    AllocationMap map;
    used = FirstFitPlacement(buffers, &map);
    benchmark::DoNotOptimize(map);
  }
  SetBufferSetCounters(state, buffers);
  state.counters["used_rows"] = used;
}
BENCHMARK(BM_FirstFitPlacementOfLongLivedBuffers)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

// A solve that cannot finish within 1 s: the wall time it takes to stop.
void BM_SolveStoppedByOneSecondLimit(benchmark::State& state) {
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(500, kSeed);
  const int32_t capacity = CapacityFor(buffers);
  for (auto _ : state) {
    IlpMemoryAllocator allocator(capacity, 0, 1, 1000, 0);
    for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
    AllocationMap map;
    benchmark::DoNotOptimize(allocator.Solve(&map));
  }
  SetBufferSetCounters(state, buffers);
}
BENCHMARK(BM_SolveStoppedByOneSecondLimit)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::bench
