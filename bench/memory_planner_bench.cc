// The memory planner's run over a model of convolution blocks with skip
// connections, that run followed by the placement of its buffers, and the
// memory-aware layer schedule alone on a long one.

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "memory/first_fit_placement.h"
#include "memory/ilp_memory_allocator.h"
#include "memory/layer_scheduler.h"
#include "memory/testing/planner_harness.h"
#include "model/testing/model_maker.h"

namespace korvex {
namespace {

// An input, then blocks of a 3 x 3 depthwise convolution, a pointwise
// convolution and an addition of the block's input, until `layers` layers.
std::unique_ptr<LayerGraph> BlockModel(int layers) {
  testing::ModelMaker m;
  m.Input("input", 16, 16, 32);
  std::string last = "input";
  for (int i = 0; 3 * i + 4 <= layers; ++i) {
    const std::string block = std::to_string(i);
    m.Depthwise("dw" + block, last, 3)
        .Conv("pw" + block, "dw" + block, 32, 1, 1)
        .AddLayers("add" + block, "pw" + block, last);
    last = "add" + block;
  }
  return m.Build();
}

void BM_MemoryPlannerRun(benchmark::State& state) {
  const auto graph = BlockModel(static_cast<int>(state.range(0)));
  testing::PlannerHarness planner;
  for (auto _ : state) {
    benchmark::DoNotOptimize(planner.Run(*graph));
  }
  state.counters["layers"] = static_cast<double>(graph->layers().size());
}
BENCHMARK(BM_MemoryPlannerRun)->Arg(200)->Unit(benchmark::kMillisecond);

// The memory fitter's proof of a plan: plan, then place every buffer of at
// least one row in the tile's rows within the fitter's 5 s. Arg 1 picks the
// placement: 0 the fitter's (any fitting placement, started from the better
// quick placement), 1 the lowest placement from scratch, 2 the lowest
// placement started from the quick one.
void BM_PlanAndAllocate(benchmark::State& state) {
  const auto graph = BlockModel(static_cast<int>(state.range(0)));
  const int64_t variant = state.range(1);
  testing::PlannerHarness planner;
  int32_t used = 0;
  size_t buffers = 0;
  for (auto _ : state) {
    planner.Run(*graph);
    std::vector<memory::BufferLifetime> placed;
    for (const memory::BufferLifetime& buffer : planner->buffers()) {
      if (buffer.rows > 0) placed.push_back(buffer);
    }
    const int32_t capacity = planner->narrow_memory_rows();
    memory::IlpMemoryAllocator allocator(
        capacity,
        variant == 0 ? memory::IlpMemoryAllocator::kAnyFittingPlacement : 0, 1,
        5000, 0);
    for (const memory::BufferLifetime& buffer : placed) {
      allocator.AddBuffer(buffer);
    }
    if (variant != 1) {
      memory::AllocationMap by_step;
      memory::AllocationMap by_size;
      const int32_t step_rows = memory::FirstFitPlacement(placed, &by_step);
      const int32_t size_rows = memory::LargestFirstPlacement(placed, &by_size);
      allocator.SetStartingPlacement(step_rows <= size_rows ? by_step
                                                            : by_size);
    }
    memory::AllocationMap map;
    const absl::StatusOr<int32_t> solved = allocator.Solve(&map);
    if (!solved.ok()) {
      state.SkipWithError(solved.status().ToString().c_str());
      return;
    }
    used = *solved;
    buffers = placed.size();
  }
  state.counters["layers"] = static_cast<double>(graph->layers().size());
  state.counters["buffers"] = static_cast<double>(buffers);
  state.counters["used_rows"] = used;
}
BENCHMARK(BM_PlanAndAllocate)
    ->ArgsProduct({{200}, {0, 1, 2}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_LayerSchedule(benchmark::State& state) {
  const auto graph = BlockModel(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    LayerScheduler scheduler(/*partition_method_b=*/false);
    benchmark::DoNotOptimize(scheduler.Schedule(*graph));
  }
  state.counters["layers"] = static_cast<double>(graph->layers().size());
}
BENCHMARK(BM_LayerSchedule)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
