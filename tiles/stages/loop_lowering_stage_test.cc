/*
 * Checks the stage's steps separately on a model of an input and a convolution layer.
 * ParameterGraph() records a compute graph whose loops synchronise on the parameters, and the
 * first three tests run UpdateParameterShapes on it with double buffering, without it, and without
 * the sync mark. The others call AssignImmediateMemoryTypes on graphs of their own and LowerLoops
 * on a graph that holds just a move.
 */
#include "tiles/stages/loop_lowering_stage.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/tensor_graph/testing/regions.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::NarrowAt;
using testing::Plain;

class LoopLoweringStageTest : public ::testing::Test {
 protected:
  LoopLoweringStageTest() {
    graph_ = testing::BuildGraph({testing::InputLayer("in", 1, 1, 16),
                                  testing::ConvolutionLayer("conv", "in", 4)});
    state_ = std::make_unique<ModelCompileState>(graph_->layers(), config_,
                                                 &options_);
    for (Layer* layer : graph_->layers()) {
      // Layout compression, which LowerLoops applies to graphs with a compute node, needs an owner
      // for each layer and an output buffer for that owner.
      ownership_[layer] = layer;
      state_->MapNarrowAllocationId(state_->IssueAllocationId(), *layer,
                                    NarrowMemoryBufferKind::kLayerOutputBuffer);
    }
  }
  const Layer& Conv() { return graph_->LayerByName("conv"); }

  // A compute of 16 input into 4 output channels whose parameters are
  // synchronised per output block.
  TensorGraphCompute* ParameterGraph() {
    auto graph = std::make_unique<TensorGraph>("ComputeGraph");
    TensorGraphCompute* compute = graph->AddCompute(1, false, false);
    compute->inputs[kComputeParamSlot].object =
        graph->AddObject(1, Boxed(4, 1, 1, 16), NarrowAt(0, 0));
    // Loops are added from the innermost outward, so index 0 is inside the sync loop at index 1
    // and index 2 is outside it. The three walk z, batch and y of the parameters, which lets the
    // tests tell the effect on each side of the sync loop apart.
    TensorTraversalLoops& loops = compute->main_loops;
    loops.AddLoop("zi", 0, 16, 1, true);
    loops.At(0).SetTensorAttribute(kParamSlot, Walks(0));
    loops.AddLoop("zo", 0, 4, 1, true);
    loops.At(1).SetTensorAttribute(kParamSlot, Walks(3));
    loops.At(1).SetIntAttribute(kZOutBlockSlot, 4);
    loops.At(1).SetIntAttribute(kParamSyncSlot);
    loops.AddLoop("y", 0, 2, 1, true);
    loops.At(2).SetTensorAttribute(kParamSlot, Walks(2));
    // The state takes over the graph; the returned compute pointer stays good because the node
    // itself is not moved.
    state_->AddLayerGraph(Conv(), std::move(graph));
    return compute;
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  CompilerOptions options_;
  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ModelCompileState> state_;
  MemoryOwnership ownership_;
};

TEST_F(LoopLoweringStageTest, DoubleBufferedParameters) {
  TensorGraphCompute* compute = ParameterGraph();
  UpdateParameterShapes(*state_);
  // No tiling was set for the layer, which UpdateParameterShape's caller treats as double
  // buffered.
  EXPECT_TRUE(compute->main_loops.At(1).Has(kParamDoubleSlot));
  const model::Region& region =
      compute->inputs[kComputeParamSlot].object->region;
  // Two blocks in flight; y no longer advances the parameters.
  EXPECT_EQ(model::RangeSize(region.batch), 2);
  EXPECT_EQ(model::RangeSize(region.y), 1);
  EXPECT_EQ(model::RangeSize(region.z), 16);
  // The box must be rebuilt with the region; the object was created with a box of batch 4.
  EXPECT_EQ(region.box, model::MakeStridedBox(region));
}

TEST_F(LoopLoweringStageTest, ParametersWithoutDoubleBufferStopAdvancing) {
  ZInTilingInfo tiling;
  tiling.double_buffer = false;
  // The tiling has to be in the state before UpdateParameterShapes looks it up for the layer.
  state_->SetZInTiling(Conv(), tiling);
  TensorGraphCompute* compute = ParameterGraph();
  UpdateParameterShapes(*state_);
  const std::string text = compute->main_loops.ToString();
  EXPECT_FALSE(compute->main_loops.At(1).Has(kParamDoubleSlot));
  // The sync loop (dimension 3) and the y loop outside it (dimension 2) stop advancing the
  // parameters, while the inner zi loop (dimension 0) goes on.
  EXPECT_TRUE(absl::StrContains(text, "param:3(no_inc)")) << text;
  EXPECT_TRUE(absl::StrContains(text, "param:2(no_inc)")) << text;
  EXPECT_FALSE(absl::StrContains(text, "param:0(no_inc)")) << text;
}

TEST_F(LoopLoweringStageTest, NodesWithoutParameterSyncKeepTheirShapes) {
  TensorGraphCompute* compute = ParameterGraph();
  // Without the mark the search for the sync loop finds nothing, and the update returns before it
  // touches loops or region.
  compute->main_loops.At(1).ClearSlot(kParamSyncSlot);
  // Held by value; a reference would compare the region with itself after the update.
  const model::Region before =
      compute->inputs[kComputeParamSlot].object->region;
  UpdateParameterShapes(*state_);
  EXPECT_EQ(compute->inputs[kComputeParamSlot].object->region, before);
  EXPECT_FALSE(compute->main_loops.At(1).Has(kParamDoubleSlot));
}

TEST(AssignImmediateMemoryTypesTest, CycleRestartsPerGraph) {
  for (int pass = 0; pass < 2; ++pass) {
    TensorGraph graph("g");
    std::vector<TensorGraphObject*> immediates;
    // Five immediates, one more than the cycle is long, so that the wrap shows. The second pass
    // expects 13 first again, as the count is local to each call.
    for (int i = 0; i < 5; ++i) {
      immediates.push_back(graph.AddImmediateObject(i, 1, Plain(1, 1, 1, 1)));
    }
    AssignImmediateMemoryTypes(graph);
    std::vector<int32_t> types;
    for (const TensorGraphObject* immediate : immediates) {
      types.push_back(immediate->location.memory_type);
    }
    EXPECT_EQ(types, (std::vector<int32_t>{13, 12, 14, 13, 13}));
  }
  TensorGraph placed("g");
  // The object is still an immediate but no longer has the immediate memory type, which is fatal.
  placed.AddImmediateObject(1, 1, Plain(1, 1, 1, 1))->location.memory_type = 10;
  EXPECT_EXIT(AssignImmediateMemoryTypes(placed), ::testing::ExitedWithCode(1),
              "");
}

TEST_F(LoopLoweringStageTest, MovementGraphsGoThroughBothPhasesOnce) {
  auto graph = std::make_unique<TensorGraph>("MoveGraph");
  TensorGraphObject* a =
      graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(0, 0));
  TensorGraphObject* b =
      graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(0, 0, 64));
  AddRegionMove(*graph, a->id(), b->id(), Plain(1, 1, 4, 16),
                Plain(1, 1, 4, 16), false);
  // Kept for the checks, since the state owns the graph from the next line on.
  TensorGraph* movement = graph.get();
  state_->AddLayerGraph(Conv(), std::move(graph));
  // The graph has no compute node, so the first pass leaves it alone and the second lowers it.
  // UpdateParameterShapes can be left out, as it acts on compute nodes only.
  LowerLoops(ownership_, *state_);
  EXPECT_TRUE(movement->lowered);
  // The flag alone would not show that the loops were worked on, so an attribute expected on the
  // move's lowered input loops is checked as well.
  EXPECT_TRUE(
      movement->nodes()[0]->inputs[0].loops.At(0).Has(kInnermostTtuSlot));
}

}  // namespace
}  // namespace korvex::tiles
