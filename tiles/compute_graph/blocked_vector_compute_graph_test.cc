#include "tiles/compute_graph/blocked_vector_compute_graph.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/testing/layer_protos.h"
#include "tiles/compute_graph/layer_compute_graphs.h"
#include "tiles/compute_graph/testing/spread_state.h"

namespace korvex::tiles {
namespace {

using testing::ChipWithThreads;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using testing::SpreadState;

constexpr int kHalf = 3;  // Two-byte floating point.

// `op` of two floating-point 16x16x`depth` inputs, spread over the tiles.
SpreadState FloatVector(model::VectorLayerParameters::VectorOperation op,
                        int depth, const ChipConfig& chip) {
  model::LayerProto vector = testing::AddLayer("v", "a", "b", kHalf);
  vector.mutable_vector()->set_op(op);
  vector.mutable_output_type()->clear_quantization();
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  return SpreadState(
      testing::BuildGraph(
          {korvex::testing::MakeInputLayer("a", 16, 16, depth, kHalf),
           korvex::testing::MakeInputLayer("b", 16, 16, depth, kHalf), vector}),
      chip, options);
}

// Compute steps of 64 bytes.
ChipConfig WideSteps(int threads) {
  ChipConfig chip = ChipWithThreads(threads);
  chip.mutable_tile_config()->set_option_54(64);
  return chip;
}

std::vector<std::unique_ptr<TensorGraph>> Build(SpreadState& s) {
  const Layer& layer = s.graph->LayerByName("v");
  return BuildLayerComputeGraphs(layer, s.Distribution(layer), {0, 1}, 2,
                                 *s.state);
}

TEST(BlockedVectorComputeGraphTest, BlocksOfOneComputeStep) {
  struct Case {
    int threads;
    int depth;
    int32_t block;
    size_t nodes;
  };
  // 64 bytes of two-byte elements, or the first tile's depth when that is
  // less; four threads share a tile's depth.
  for (const Case& c :
       {Case{1, 64, 32, 16}, Case{1, 8, 8, 16}, Case{4, 64, 32, 64}}) {
    SpreadState s = FloatVector(model::VectorLayerParameters::ADD, c.depth,
                                WideSteps(c.threads));
    const auto graphs = Build(s);
    ASSERT_EQ(graphs.size(), 1u);
    const TensorGraph& graph = *graphs[0];
    EXPECT_EQ(graph.objects().size(), 48u);
    ASSERT_EQ(graph.nodes().size(), c.nodes);
    const TensorGraphCompute& node = *graph.nodes()[c.threads - 1]->AsCompute();
    EXPECT_EQ(node.compute_type, 10);
    EXPECT_TRUE(node.floating_point);
    const TensorTraversalLoops& loops = node.main_loops;
    EXPECT_EQ(loops.At(loops.FindLoop("z.block")).IntAttribute(kZOutBlockSlot),
              c.block);
    // Every thread of a tile reads the tile's two inputs and writes its
    // output, all under the layer's ids.
    EXPECT_EQ(node.inputs[kComputeInputSlot].object, graph.objects()[0].get());
    EXPECT_EQ(node.inputs[kComputeSecondInputSlot].object,
              graph.objects()[1].get());
    EXPECT_EQ(node.outputs[0].object, graph.objects()[2].get());
    EXPECT_EQ(graph.objects()[1]->allocation_id, 1);
    EXPECT_EQ(graph.objects()[2]->allocation_id, 2);
    ASSERT_TRUE(node.placement.has_value());
    EXPECT_EQ(node.placement->kind, 5);
    EXPECT_EQ(node.placement->tile_unit, c.threads - 1);
    EXPECT_EQ(graph.live_in, (std::set<int32_t>{0, 1}));
  }
}

TEST(BlockedVectorComputeGraphTest, ComputeTypesAndRefusals) {
  const std::vector<
      std::pair<model::VectorLayerParameters::VectorOperation, int32_t>>
      types = {{model::VectorLayerParameters::MULTIPLY, 12},
               {model::VectorLayerParameters::SUBTRACT, 11}};
  for (const auto& [op, type] : types) {
    SpreadState s = FloatVector(op, 8, WideSteps(1));
    EXPECT_EQ(Build(s)[0]->nodes()[0]->AsCompute()->compute_type, type);
  }
  SpreadState maximum =
      FloatVector(model::VectorLayerParameters::MAXIMUM, 8, WideSteps(1));
  EXPECT_EXIT(Build(maximum), ExitedWithCode(1), "");
  // The first generation takes one byte a compute step: no whole two-byte
  // element.
  SpreadState first =
      FloatVector(model::VectorLayerParameters::ADD, 8, ChipWithThreads(1));
  EXPECT_EXIT(Build(first), ExitedWithCode(1), "");
  // Two ids are needed.
  SpreadState one =
      FloatVector(model::VectorLayerParameters::ADD, 8, WideSteps(1));
  const Layer& layer = one.graph->LayerByName("v");
  EXPECT_EXIT(BuildBlockedVectorComputeGraph(layer, {0}, 2, *one.state),
              ExitedWithCode(1), "");
}

TEST(BlockedVectorComputeGraphTest, ThreadsWithoutWorkGetNoNode) {
  // Two channels of one pixel cannot feed four threads: only the first
  // gets a part.
  SpreadState s =
      FloatVector(model::VectorLayerParameters::ADD, 2, WideSteps(4));
  const Layer& layer = s.graph->LayerByName("v");
  model::TensorDistribution one(model::Region2DFromIntervals({0, 0}, {0, 0}));
  model::Region pixel =
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 1});
  pixel.box = model::MakeStridedBox(pixel);
  one.pieces.At(0, 0) = {pixel};
  for (const char* name : {"a", "b", "v"}) {
    s.state->SetOutputDistribution(s.graph->LayerByName(name), one);
  }
  const auto graphs =
      BuildBlockedVectorComputeGraph(layer, {0, 1}, 2, *s.state);
  ASSERT_EQ(graphs[0]->nodes().size(), 1u);
  EXPECT_EQ(graphs[0]->nodes()[0]->placement->tile_unit, 0);
}

}  // namespace
}  // namespace korvex::tiles
