#include "tiles/stages/inter_graph_optimization.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_protos.h"
#include "tiles/compile_state/testing/plan_double.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/tensor_graph/testing/regions.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using korvex::testing::MakeLayer;
using testing::Boxed;
using testing::Plain;

MemoryLocation Narrow(int32_t address, int32_t type = kNarrowMemoryType) {
  return MemoryLocation{TileCoord{0, 0}, std::nullopt, type, address, 64};
}

// A graph with one compute node reading `input` (when given) and writing
// an object of allocation id `output`, with one z_out_block loop of
// `blocks` iterations.
std::unique_ptr<TensorGraph> ComputeGraph(std::optional<int32_t> input,
                                          int32_t output, int32_t blocks = 1) {
  auto graph = std::make_unique<TensorGraph>("ComputeGraph");
  TensorGraphCompute* compute = graph->AddCompute(1, false, false);
  compute->inputs[kComputeInputSlot].object =
      graph->AddObject(1, Boxed(1, 1, 1, 16), Narrow(0), input.value_or(99));
  compute->outputs[0].object =
      graph->AddObject(1, Boxed(1, 1, 1, 16), Narrow(64), output);
  TensorTraversalLoops& loops = compute->main_loops;
  loops.AddLoop("z", 0, 16, 1, true);
  loops.At(0).SetTensorAttribute(kInputSlot, Walks(0));
  loops.At(0).SetTensorAttribute(kOutputSlot, Walks(0));
  loops.AddLoop("zo.block", 0, blocks, 1, false);
  loops.At(1).SetIntAttribute(kZOutBlockSlot, 16);
  return graph;
}

// Moves from the narrow object of `from` through relay memory into the
// narrow object of `to` (both allocation ids).
std::unique_ptr<TensorGraph> MovementGraph(int32_t from, int32_t to,
                                           int32_t relay_type = 7,
                                           int32_t from_address = 128) {
  auto graph = std::make_unique<TensorGraph>("MoveGraph");
  TensorGraphObject* a =
      graph->AddObject(1, Boxed(1, 1, 1, 16), Narrow(from_address), from);
  TensorGraphObject* r = graph->AddObject(
      1, Boxed(1, 1, 1, 16),
      relay_type == kNarrowMemoryType
          ? Narrow(256)
          : MemoryLocation{std::nullopt, std::nullopt, relay_type, 0, 64});
  TensorGraphObject* b = graph->AddObject(1, Boxed(1, 1, 1, 16), Narrow(0), to);
  AddRegionMove(*graph, a->id(), r->id(), Plain(1, 1, 1, 16),
                Plain(1, 1, 1, 16), false);
  AddRegionMove(*graph, r->id(), b->id(), Plain(1, 1, 1, 16),
                Plain(1, 1, 1, 16), false);
  return graph;
}

class InterGraphTest : public ::testing::Test {
 protected:
  void Build(std::vector<model::LayerProto> layers) {
    graph_ = testing::BuildGraph(layers);
    state_ = std::make_unique<ModelCompileState>(graph_->layers(), config_,
                                                 &options_);
    plan_.ownership.clear();
    plan_.blocks.clear();
    int32_t step = 0;
    for (Layer* layer : graph_->layers()) {
      plan_.ownership[layer] = layer;
      const int32_t id = state_->IssueAllocationId();
      state_->MapNarrowAllocationId(id, *layer,
                                    NarrowMemoryBufferKind::kLayerOutputBuffer);
      ids_[layer->name()] = id;
      memory::BufferLifetime block;
      block.id = layer->name();
      block.first_step = step;
      block.last_step = step + 1;
      block.rows = 1;
      plan_.blocks.push_back(block);
      ++step;
    }
  }
  const Layer& L(const std::string& name) { return graph_->LayerByName(name); }
  std::vector<std::unique_ptr<TensorGraph>>& Graphs(const std::string& name) {
    return state_->Record(L(name)).graphs;
  }
  int32_t Id(const std::string& name) { return ids_.at(name); }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  CompilerOptions options_;
  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ModelCompileState> state_;
  testing::PlanDouble plan_{nullptr, nullptr, nullptr};
  std::map<std::string, int32_t> ids_;
};

TEST_F(InterGraphTest, SmallConvolutionsTakeTheMovementsFirstGraph) {
  struct Case {
    int32_t z;
    int data_type;
    bool pulled;
  };
  // 196608 bytes of narrow memory: outputs up to 6144 bytes.
  for (const Case& c : {Case{96, 0, true}, Case{97, 0, false},
                        Case{48, 1, true}, Case{49, 1, false}}) {
    model::LayerProto conv = testing::ConvolutionLayer("conv", "in", c.z);
    conv.mutable_output_type()->set_data_type(
        static_cast<model::DataType>(c.data_type));
    Build({testing::InputLayer("in", 8, 8, 8), conv,
           MakeLayer("tm", layer_kind::kTensorMovement, {"conv"})});
    Graphs("conv").push_back(ComputeGraph(Id("in"), Id("conv")));
    Graphs("tm").push_back(MovementGraph(Id("in"), Id("tm")));
    Graphs("tm").push_back(MovementGraph(Id("in"), Id("tm")));
    const int32_t first_movement = Graphs("tm").front()->id();
    PullMovementGraphsIntoConvolutions(*state_, plan_);
    EXPECT_EQ(Graphs("conv").size(), c.pulled ? 2u : 1u) << c.z;
    // The movement's first graph runs after the convolution's.
    if (c.pulled) EXPECT_EQ(Graphs("conv").back()->id(), first_movement);
    EXPECT_EQ(Graphs("tm").size(), c.pulled ? 1u : 2u) << c.z;
    // The moved graph's blocks live from the convolution's output on.
    EXPECT_EQ(plan_.FindBuffer("tm").first_step, c.pulled ? 1 : 2) << c.z;
  }
}

TEST_F(InterGraphTest, WhatIsNeverPulled) {
  Build({testing::InputLayer("in", 8, 8, 8),
         testing::ConvolutionLayer("conv", "in", 16),
         MakeLayer("one", layer_kind::kTensorMovement, {"conv"}),
         MakeLayer("reads", layer_kind::kTensorMovement, {"conv"}),
         MakeLayer("later", layer_kind::kTensorMovement, {"conv"})});
  Graphs("conv").push_back(ComputeGraph(Id("in"), Id("conv")));
  // A movement with one graph is skipped.
  Graphs("one").push_back(MovementGraph(Id("in"), Id("one")));
  // One reading the convolution's output stops the search: the later
  // consumer is not looked at.
  Graphs("reads").push_back(MovementGraph(Id("conv"), Id("reads"), 7, 64));
  Graphs("reads").push_back(MovementGraph(Id("conv"), Id("reads"), 7, 64));
  Graphs("later").push_back(MovementGraph(Id("in"), Id("later")));
  Graphs("later").push_back(MovementGraph(Id("in"), Id("later")));
  PullMovementGraphsIntoConvolutions(*state_, plan_);
  EXPECT_EQ(Graphs("conv").size(), 1u);
  EXPECT_EQ(Graphs("reads").size(), 2u);
  EXPECT_EQ(Graphs("later").size(), 2u);
}

TEST_F(InterGraphTest, ABlockStartsOnlyEarlier) {
  Build({testing::InputLayer("in", 8, 8, 8),
         MakeLayer("tm", layer_kind::kTensorMovement, {"in"}),
         testing::ConvolutionLayer("conv", "in", 16),
         MakeLayer("tm2", layer_kind::kTensorMovement, {"conv"})});
  Graphs("conv").push_back(ComputeGraph(Id("in"), Id("conv")));
  // tm2's graph holds tm's block, which starts before the convolution.
  Graphs("tm2").push_back(MovementGraph(Id("in"), Id("tm")));
  Graphs("tm2").push_back(MovementGraph(Id("in"), Id("tm2")));
  PullMovementGraphsIntoConvolutions(*state_, plan_);
  ASSERT_EQ(Graphs("conv").size(), 2u);
  EXPECT_EQ(plan_.FindBuffer("tm").first_step, 1);
  EXPECT_EQ(plan_.FindBuffer("in").first_step, 0);
}

class MergeInputsTest : public InterGraphTest {
 protected:
  // in -> tm -> conv, the movement reading a z-split input into a
  // replicated output.
  void Build(int32_t batch = 1, bool second_reader = false,
             bool reverses = false) {
    model::LayerProto movement =
        MakeLayer("tm", layer_kind::kTensorMovement, {"in"});
    if (reverses) {
      // x and y exchanged.
      model::PermuteTransformProto* permute =
          movement.mutable_tensor_movement()
              ->add_transforms()
              ->mutable_permute();
      for (model::DimensionKind d :
           {model::DIMENSION_Z, model::DIMENSION_Y, model::DIMENSION_X,
            model::DIMENSION_BATCH}) {
        permute->add_permutation(d);
      }
    }
    std::vector<model::LayerProto> layers = {
        testing::InputLayer("in", 1, 1, 16), movement,
        testing::ConvolutionLayer("conv", "tm", 16)};
    if (second_reader) {
      layers.push_back(testing::ConvolutionLayer("other", "tm", 16));
    }
    InterGraphTest::Build(layers);
    model::Region out = L("conv").output_region();
    out.SetDimensionRange(3, batch);
    const_cast<Layer&>(L("conv")).set_output_region(out);
    const model::Region2D grid = model::Region2DFromIntervals({0, 0}, {0, 1});
    model::TensorDistribution split(grid);
    split.pieces.At(
        0, 0) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 7})};
    split.pieces.At(
        0, 1) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {8, 15})};
    state_->Record(L("in")).output_distribution = split;
    model::TensorDistribution replicated(grid);
    for (int c = 0; c < 2; ++c) {
      replicated.pieces.At(0, c) = {Plain(1, 1, 1, 16)};
    }
    state_->Record(L("tm")).output_distribution = replicated;
    Graphs("tm").push_back(MovementGraph(Id("in"), Id("tm")));
    Graphs("tm").push_back(MovementGraph(Id("in"), Id("tm")));
    Graphs("conv").push_back(ComputeGraph(Id("tm"), Id("conv")));
  }
};

TEST_F(MergeInputsTest, TheMovementsLastGraphJoinsTheConvolutionsFirst) {
  Build();
  // A second graph of the convolution stays behind the fused one.
  Graphs("conv").push_back(ComputeGraph(Id("tm"), Id("conv")));
  const int32_t movement_id = Graphs("tm").back()->id();
  const int32_t convolution_id = Graphs("conv").front()->id();
  MergeInputMovementGraphs(*state_);
  ASSERT_EQ(Graphs("conv").size(), 2u);
  EXPECT_EQ(Graphs("tm").size(), 1u);
  const TensorGraph& fused = *Graphs("conv").front();
  EXPECT_EQ(fused.id(), movement_id);
  EXPECT_TRUE(absl::EndsWith(
      fused.name(), absl::StrCat("::tg", movement_id, ".tg", convolution_id)));
  // The compute reads what the moves write.
  EXPECT_EQ(fused.nodes().size(), 3u);
  EXPECT_EQ(fused.nodes()[2]->inputs[kComputeInputSlot].object,
            fused.nodes()[1]->outputs[0].object);

  // Moves through the ring fuse too.
  Build();
  Graphs("tm").back() = MovementGraph(Id("in"), Id("tm"), kRingMemoryType);
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 1u);
}

TEST_F(MergeInputsTest, WhatIsNeverFused) {
  // A batch of two.
  Build(/*batch=*/2);
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
  // An input split in z and x.
  Build();
  model::TensorDistribution& split =
      state_->Record(L("in")).output_distribution;
  split.pieces.At(0, 1)[0].SetDimension(1, {1, 1});
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
  // Moves that touch no relay memory.
  Build();
  Graphs("tm").back() = MovementGraph(Id("in"), Id("tm"), /*relay_type=*/10);
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
  // Several output blocks.
  Build();
  Graphs("conv").front() = ComputeGraph(Id("tm"), Id("conv"), /*blocks=*/2);
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
  // The outermost of two output-block loops runs twice.
  Build();
  TensorTraversalLoops& loops = Graphs("conv").front()->nodes()[0]->main_loops;
  loops.AddLoop("zo.outer", 0, 2, 1, false);
  loops.At(loops.size() - 1).SetIntAttribute(kZOutBlockSlot, 16);
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
  // A movement output split over the tiles rather than replicated.
  Build();
  state_->Record(L("tm")).output_distribution =
      state_->Record(L("in")).output_distribution;
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
  // A movement that another layer reads too, or that starts by moving
  // elements around.
  Build(/*batch=*/1, /*second_reader=*/true);
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
  Build(/*batch=*/1, /*second_reader=*/false, /*reverses=*/true);
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
  // Ring data that moves on into wide memory.
  Build();
  std::unique_ptr<TensorGraph> onward =
      MovementGraph(Id("in"), Id("tm"), kRingMemoryType);
  const int32_t landed = onward->objects().back()->id();
  TensorGraphObject* wide =
      onward->AddObject(1, Boxed(1, 1, 1, 16),
                        MemoryLocation{TileCoord{0, 0}, std::nullopt,
                                       kWideMoveMemoryType, 0, 64});
  AddRegionMove(*onward, landed, wide->id(), Plain(1, 1, 1, 16),
                Plain(1, 1, 1, 16), false);
  Graphs("tm").back() = std::move(onward);
  MergeInputMovementGraphs(*state_);
  EXPECT_EQ(Graphs("tm").size(), 2u);
}

}  // namespace
}  // namespace korvex::tiles
