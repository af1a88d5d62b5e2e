// The compute loop nests of a 100-layer model of small real shapes (20 times
// a 3x3 convolution 16x16x8 -> 16x16x16, a 3x3 depthwise convolution, a
// fully connected 640 -> 128, a 2x2 pooling and an ADD): compute traversals
// built, converted to loop nests and fitted to the tensor-operation
// traversal unit; and 1,000 traversals merged into one and split back.

#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/traversal_merge.h"
#include "loops/nests/ttu_fitting.h"

namespace korvex::tiles {
namespace {

constexpr int kRepeats = 20;  // x 5 shapes = 100 layers

void BM_HundredLayerComputeNests(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const TtuLimits limits = BuildTtuLimitTable(chip)[1];
  const testing::ShapedLayers layers = testing::BuildShapedLayers();
  const Layer& conv = *layers.convolution;
  const Layer& depthwise = *layers.depthwise;
  const Layer& fc = *layers.fully_connected;
  const Layer& pooling = *layers.pooling;
  const Layer& add = *layers.add;
  int64_t loops = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRepeats; ++i) {
      const TensorTraversalLoops traversals[] = {
          BuildBlockedConvLoops(conv, conv.InputShape(0), conv.output_region(),
                                8, 1, 16),
          BuildBlockedWindowLoops(depthwise, depthwise.InputShape(0),
                                  depthwise.output_region(), false,
                                  std::nullopt, chip),
          BuildBlockedComputeLoopsWithDummy(fc, fc.InputShape(0),
                                            fc.output_region(), 64, 64, chip),
          BuildBlockedPoolingLoops(pooling, pooling.InputShape(0),
                                   pooling.output_region(), true, chip),
          BuildBlockedOperandLoops(add.output_region(), 16)};
      for (const TensorTraversalLoops& traversal : traversals) {
        LoopNest nest;
        FromTraversalLoops(nest, traversal);
        absl::StatusOr<LoopNest> fitted = BuildPrologue(nest, limits);
        if (!fitted.ok()) state.SkipWithError("fitting failed");
        loops += fitted->size();
      }
    }
  }
  benchmark::DoNotOptimize(loops);
  state.counters["layers"] = 5 * kRepeats;
}
BENCHMARK(BM_HundredLayerComputeNests)->Unit(benchmark::kMicrosecond);

// 1,000 traversals that each walk 16 elements of x at consecutive offsets,
// inside the same two outer loops.
std::vector<TensorTraversalLoops> Pieces() {
  std::vector<TensorTraversalLoops> pieces;
  for (int i = 0; i < 1000; ++i) {
    TensorTraversalLoops loops;
    loops.AddLoop("z", 0, 4, 1, true);
    loops.AddLoop("x", 16 * i * 4, 16 * (i + 1) * 4, 4, true);
    loops.AddLoop("y", 0, 8 * 64000, 64000, true);
    pieces.push_back(loops);
  }
  return pieces;
}

void BM_MergeThenSplitThousandTraversals(benchmark::State& state) {
  const std::vector<TensorTraversalLoops> pieces = Pieces();
  for (auto _ : state) {
    std::optional<TensorTraversalLoops> merged = MergeAllLoopNests(pieces);
    if (!merged.has_value()) state.SkipWithError("merge failed");
    const std::vector<TensorTraversalLoops> parts =
        SplitMergedLoopNest(*merged);
    if (parts.size() != pieces.size()) state.SkipWithError("split failed");
    benchmark::DoNotOptimize(parts.data());
  }
}
BENCHMARK(BM_MergeThenSplitThousandTraversals)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::tiles
