// The memory planner's run over a model of convolution blocks with skip
// connections, and the memory-aware layer schedule alone on a long one.

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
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
