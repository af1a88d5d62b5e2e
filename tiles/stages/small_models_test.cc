#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/logging.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/compute/testing/shaped_layers.h"
#include "tiles/stages/lowering_stages.h"

namespace korvex::tiles {
namespace {

using namespace testing;  // NOLINT

// z in cycles of 4 elements within blocks of 4, then x, y and batch, each
// walking the input, the second input and the output alike.
TensorTraversalLoops StreamedElementWiseLoops(const model::Region& region) {
  TensorTraversalLoops loops;
  auto add = [&](const char* name, int32_t end, int32_t step, int dimension) {
    loops.AddLoop(name, 0, end, step, true);
    for (int slot : {kInputSlot, kSecondInputSlot, kOutputSlot}) {
      loops.At(loops.size() - 1).SetTensorAttribute(slot, Walks(dimension));
    }
  };
  const int32_t z = static_cast<int32_t>(model::RangeSize(region.z));
  add("z", 4, 1, 0);
  add("z.block", z, 4, 0);
  loops.At(1).SetIntAttribute(kZOutBlockSlot, 4);
  add("x", static_cast<int32_t>(model::RangeSize(region.x)), 1, 1);
  add("y", static_cast<int32_t>(model::RangeSize(region.y)), 1, 2);
  return loops;
}

std::vector<std::vector<model::LayerProto>> SmallModels() {
  return {{InputLayer("in", 16, 16, 8), ConvolutionLayer("conv", "in", 16),
           OutputLayer("out", "conv", 16, 16, 16)},
          {InputLayer("in", 16, 16, 16), DepthwiseLayer("dw", "in"),
           OutputLayer("out", "dw", 16, 16, 16)},
          {InputLayer("in", 1, 1, 640), FullyConnectedLayer("fc", "in", 128),
           OutputLayer("out", "fc", 1, 1, 128)},
          {InputLayer("in", 16, 16, 16), PoolingLayer("pool", "in"),
           OutputLayer("out", "pool", 8, 8, 16)},
          {InputLayer("a", 16, 16, 16), InputLayer("b", 16, 16, 16),
           AddLayer("add", "a", "b"), OutputLayer("out", "add", 16, 16, 16)}};
}

TEST(SmallModelsScratch, Run) {
  for (const auto& layers : SmallModels()) {
    ChipConfig config = isa::testing::FirstGenerationChip();
    CompilerOptions options;
    model::PoolingPartialSumModes modes;
    // Convolutions, depthwise convolutions and fully connected layers are
    // tensor operations of type 1 outside cell-group mode.
    TensorGraphStages stages{[](const Layer& layer,
                                const model::TensorDistribution& d,
                                const std::vector<int32_t>& inputs,
                                int32_t output, ModelCompileState& state) {
      auto graphs = StandInLayerGraphs()(layer, d, inputs, output, state);
      for (auto& graph : graphs) {
        for (const auto& node : graph->nodes()) {
          if (!node->IsCompute()) continue;
          int32_t& type = node->AsCompute()->compute_type;
          if (type <= 3) type = 1;
          if (type == 10) {
            // Two streamed inputs, z in cycles of the narrow transfer.
            type = 6;
            node->main_loops = StreamedElementWiseLoops(layer.output_region());
            // An addition keeps no partial sums.
            node->inputs[kComputePartialSlot].object = nullptr;
            graph->RemoveUnusedObjects();
          }
        }
      }
      return graphs;
    }};
    AddLoweringStages(stages);
    auto graph = BuildGraph(layers);
    std::unique_ptr<TensorGraphCompiler> compiler;
    absl::StatusOr<std::unique_ptr<ModelCompileState>> state;
    std::thread([&] {
      compiler = std::make_unique<TensorGraphCompiler>(
          config, &options, &modes, stages, RealTensorGraphCompilerServices());
      SetVerboseLevel(10);
      state = compiler->Run(*graph);
      SetVerboseLevel(0);
    }).join();
    ASSERT_TRUE(state.ok()) << state.status();
  }
}

}  // namespace
}  // namespace korvex::tiles
