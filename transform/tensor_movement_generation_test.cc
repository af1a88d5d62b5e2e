/*
 * Runs the movement pass over small models and checks both the rebuilt graphs and the answers of
 * its individual queries. Generate takes the full path through RunTransformationPass and returns
 * the new graph, while Pass stops before Run so that a test can ask about seeds or the steps of
 * one layer directly. Both hand the pass a pointer to the fixture's chip_, so a test that needs
 * other chip settings changes chip_ before calling them. Many expectations compare names, because
 * the pass builds the names of new layers from the seed or the consumer they belong to.
 */
#include "transform/tensor_movement_generation.h"

#include <memory>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/tensor_transform.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::EightBit;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using Steps = std::vector<model::TensorTransformProto::TransformCase>;

class TensorMovementGenerationTest : public ::testing::Test {
 protected:
  // The two flags are fields of the pass rather than constructor arguments, so they have to be set
  // between its construction and the run.
  std::unique_ptr<LayerGraph> Generate(const LayerGraph& graph, bool merge,
                                       bool align = false) {
    TensorMovementGeneration pass(graph, &chip_);
    pass.merge_movement_chains = merge;
    pass.align_misaligned_inputs = align;
    absl::StatusOr<std::unique_ptr<LayerGraph>> result =
        RunTransformationPass(pass);
    EXPECT_TRUE(result.ok()) << result.status();
    return *std::move(result);
  }

  // A pass on `graph` with every region recorded.
  std::unique_ptr<TensorMovementGeneration> Pass(const LayerGraph& graph,
                                                 bool merge) {
    // The pass keeps the address of chip_, so the returned object must not outlive the fixture.
    auto pass = std::make_unique<TensorMovementGeneration>(graph, &chip_);
    pass->merge_movement_chains = merge;
    // Regions are recorded in the pass's own layer order; the queries then find the regions of a
    // layer and its inputs without Run having been called.
    for (const std::string& name : pass->order()) pass->OutputRegion(name);
    return pass;
  }

  // Google Test constructs a fresh fixture for every test, so a change to this configuration does
  // not reach the next one.
  ChipConfig chip_ = LoadChipConfig(kFirstGenerationChipKind);
};

// Reads which case of each step is set, in step order, so that a test can check the sequence
// without comparing the steps' contents.
Steps StepKinds(const LayerGraph& graph, const std::string& name) {
  Steps kinds;
  for (const auto& step :
       graph.LayerByName(name).layer_proto().tensor_movement().transforms()) {
    kinds.push_back(step.transform_case());
  }
  return kinds;
}

// Entry i of `positions` names the input dimension that becomes output dimension i, counted batch,
// y, x, z: {0, 1, 3, 2} turns 1x2x3x4 into 1x2x4x3.
model::LayerProto Transpose(const std::string& name, const std::string& input,
                            const std::array<int, 4>& positions) {
  return model::MakeTransposeLayerFromDimensionIndexes(name, positions, input);
}

// ---- Seeds.

TEST_F(TensorMovementGenerationTest, LargeReshapesBetweenRowAndPlane) {
  // 4 x 2 x 12800 bytes is exactly the limit; 12801 channels are more.
  for (int depth : {12800, 12801}) {
    // A row of x extent 8 becomes a plane of 4 x 2, so the element count stays the same and only
    // the depth decides the outcome.
    auto graph = ModelSketch()
                     .Input("row", 1, 8, depth)
                     .Reshape("plane", "row", 1, 4, 2, depth)
                     .Build();
    auto pass = Pass(*graph, /*merge=*/false);
    // At depth 12800 the plane holds 102400 bytes and is no seed; at 12801 it holds 102408 and
    // becomes one.
    EXPECT_EQ(pass->IsMovementSeed(pass->LayerProtoOf("plane")), depth > 12800)
        << depth;
  }
  // Below the limit a batch-1 reshape starts a chain only into a batch.
  auto graph = ModelSketch()
                   .Input("in", 2, 2, 4)
                   .Reshape("flat", "in", 1, 1, 4, 4)
                   .Reshape("batched", "in", 2, 1, 2, 4)
                   .Build();
  // All three shapes hold 16 elements. "flat" stays in batch 1 and is left alone, while "batched"
  // spreads them over batch 2 and so starts a chain.
  auto pass = Pass(*graph, /*merge=*/false);
  EXPECT_FALSE(pass->IsMovementSeed(pass->LayerProtoOf("flat")));
  // With merging on, even the small batch-1 reshape is a seed. The layer proto may come from the
  // other pass because both were made from the same graph.
  EXPECT_TRUE(pass->IsMovementSeed(pass->LayerProtoOf("batched")));
  EXPECT_TRUE(
      Pass(*graph, /*merge=*/true)->IsMovementSeed(pass->LayerProtoOf("flat")));
}

// The broadcast is read by a vector layer alone. Without merging it then stays an ordinary layer;
// with merging it becomes a seed, and these two expectations pin down that the flag makes the
// difference.
TEST_F(TensorMovementGenerationTest, BroadcastIntoVectorsOnly) {
  auto graph =
      ModelSketch()
          .Input("in", 4, 4, 1)
          .Input("other", 4, 4, 8)
          .Add(model::MakeBroadcastLayer("wide", {model::DIMENSION_Z}, 1, 4, 4,
                                         8, "in"))
          .Vector("sum", model::VectorLayerParameters::ADD, {"wide", "other"})
          .Build();
  EXPECT_FALSE(Pass(*graph, false)
                   ->IsMovementSeed(graph->LayerByName("wide").layer_proto()));
  EXPECT_TRUE(Pass(*graph, true)
                  ->IsMovementSeed(graph->LayerByName("wide").layer_proto()));
}

// Covers two output shapes: "plane" multiplies 2x3x6 by 2x6x8 and has y 2 and x 3, while "pixel"
// multiplies 1x1x6 by 1x6x8 and has y and x 1. The shape decides which inputs get an identity
// movement of their own.
TEST_F(TensorMovementGenerationTest, MatrixMultiplyInputsGetMovements) {
  model::TensorTransformProto identity;
  identity.mutable_identity();
  auto graph = ModelSketch()
                   .Input("a", 2, 3, 6)
                   .Input("b", 2, 6, 8)
                   .MatrixMultiply("plane", "a", "b")
                   .Input("p", 1, 1, 6)
                   .Input("q", 1, 6, 8)
                   .Add(model::MakeTensorMovementLayer("own", {identity}, "p"))
                   .MatrixMultiply("pixel", "own", "q")
                   .Build();
  // Merging is off here, so the inserted movements are seen as separate layers named after the
  // consumer and the input index.
  auto result = Generate(*graph, /*merge=*/false);
  // Output y 2: only input 1.
  EXPECT_THAT(InputNames(*result, "plane"),
              ElementsAre("a", "plane.input1.movement"));
  // A single pixel: every input, but a movement feeding only this layer.
  EXPECT_THAT(InputNames(*result, "pixel"),
              ElementsAre("own", "pixel.input1.movement"));
  // An identity movement must not change the shape: it yields the same 1x6x8 region as the input
  // it copies.
  EXPECT_EQ(result->LayerByName("pixel.input1.movement").output_region(),
            result->LayerByName("q").output_region());
}

// ---- Chains.

TEST_F(TensorMovementGenerationTest, SeedsAloneWithoutMerging) {
  // The transpose turns 2x3x4 into 2x4x3, and the reshape lays the same 24 elements out as a row
  // of 6 with 4 channels.
  auto graph = ModelSketch()
                   .Input("in", 2, 3, 4)
                   .Add(Transpose("t", "in", {0, 1, 3, 2}))
                   .Reshape("r", "t", 1, 1, 6, 4)
                   .Convolution("conv", "r", 4)
                   .Build();
  // Without merging only the seed is replaced. The small reshape is no seed, so it survives and
  // now reads t.movement.
  auto alone = Generate(*graph, /*merge=*/false);
  EXPECT_THAT(LayerNames(*alone), ElementsAre("in", "t.movement", "r", "conv"));
  EXPECT_THAT(StepKinds(*alone, "t.movement"),
              ElementsAre(model::TensorTransformProto::kPermute));
  EXPECT_EQ(alone->LayerByName("t.movement").output_region(),
            model::DenseRegion(1, 2, 4, 3));

  // With merging the reshape joins the chain. The single result keeps the seed's name, lists the
  // steps in data order, and has the region of the chain's last layer, which the convolution then
  // reads.
  auto merged = Generate(*graph, /*merge=*/true);
  EXPECT_THAT(LayerNames(*merged), ElementsAre("in", "t.movement", "conv"));
  EXPECT_THAT(StepKinds(*merged, "t.movement"),
              ElementsAre(model::TensorTransformProto::kPermute,
                          model::TensorTransformProto::kReshape));
  EXPECT_THAT(InputNames(*merged, "conv"), ElementsAre("t.movement"));
  EXPECT_EQ(merged->LayerByName("t.movement").output_region(),
            model::DenseRegion(1, 1, 6, 4));
}

// "id" could join the chain above the transpose, but c2 reads it as well. Absorbing it would take
// away c2's input, so the walk stops and the movement starts from "id".
TEST_F(TensorMovementGenerationTest, UpwardWalkStopsAtASharedLayer) {
  auto graph = ModelSketch()
                   .Input("in", 2, 3, 4)
                   .Add(model::MakeIdentityLayer("id", "in"))
                   .Add(Transpose("t", "id", {0, 1, 2, 3}))
                   .Convolution("c1", "t", 4)
                   .Convolution("c2", "id", 4)
                   .Build();
  auto result = Generate(*graph, /*merge=*/true);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "id", "t.movement", "c1", "c2"));
  EXPECT_THAT(InputNames(*result, "t.movement"), ElementsAre("id"));
  // An identity permutation moves nothing.
  EXPECT_THAT(StepKinds(*result, "t.movement"),
              ElementsAre(model::TensorTransformProto::kIdentity));
}

// The identity layer disappears into the chain yet still contributes a step after the permutation,
// so a chain's step list may hold steps that move nothing.
TEST_F(TensorMovementGenerationTest, IdentityInAChainAddsAnIdentityStep) {
  auto graph = ModelSketch()
                   .Input("in", 2, 3, 4)
                   .Add(Transpose("t", "in", {0, 2, 1, 3}))
                   .Add(model::MakeIdentityLayer("id", "t"))
                   .Convolution("conv", "id", 4)
                   .Build();
  auto result = Generate(*graph, /*merge=*/true);
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "t.movement", "conv"));
  EXPECT_THAT(StepKinds(*result, "t.movement"),
              ElementsAre(model::TensorTransformProto::kPermute,
                          model::TensorTransformProto::kIdentity));
}

// Asks for the steps of one layer at a time, with no chain around it. The pass is never run, so
// the graph keeps its three data layers.
TEST_F(TensorMovementGenerationTest, StepsOfSingleLayers) {
  const model::DenseRegion region(1, 4, 4, 3);
  auto graph =
      ModelSketch()
          .Input("in", 4, 4, 3)
          .Add(model::MakeZeroPaddingLayer(
              "pad", model::ZeroPaddingLayerParameters::Y, 1, 2, "in"))
          .Add(model::MakeSpaceToDepthLayer("s2d", 2, "in"))
          .Add(model::MakeInternalPaddingLayer4("same", region, region, "in"))
          .Build();
  auto pass = Pass(*graph, /*merge=*/false);

  // One row before and two after 4 rows give the range -1 to 5. The pad step alone leaves it
  // starting below zero, so a shift by 1 follows and brings the 7 rows to 0 to 6.
  const auto pad = *pass->LayerToTransforms("pad");
  ASSERT_EQ(pad.size(), 2u);
  const model::Region padded = model::RegionFromProto(pad[0].pad().region());
  EXPECT_EQ(model::RangeFirst(padded.y), -1);
  EXPECT_EQ(model::RangeLast(padded.y), 5);
  EXPECT_THAT(pad[1].shift().offsets(), ElementsAre(0, 1, 0, 0));

  // The step describes one block rather than the whole tensor: 2 x 2 pixels of 3 channels become a
  // single pixel of 12.
  const auto blocks = *pass->LayerToTransforms("s2d");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(model::RegionFromProto(blocks[0].ib_reshape().source_region()),
            model::DenseRegion(1, 2, 2, 3));
  EXPECT_EQ(model::RegionFromProto(blocks[0].ib_reshape().target_region()),
            model::DenseRegion(1, 1, 1, 12));

  // Source and target region are equal, so no padding is left to express and the step is an
  // identity.
  const auto same = *pass->LayerToTransforms("same");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_TRUE(same[0].has_identity());
}

// A broadcast numbers its dimensions from batch, a tensor transform from z:
// the duplicate names the broadcast's own dimension and yields its shape.
TEST_F(TensorMovementGenerationTest, BroadcastDuplicatesItsOwnDimension) {
  // Pairs the dimension as the broadcast names it with the dimension the duplicate step must name.
  struct Case {
    model::DimensionKind broadcast;
    model::DimensionKind duplicate;
  };
  for (const Case& c : {Case{model::kBroadcastZ, model::DIMENSION_Z},
                        Case{model::kBroadcastY, model::DIMENSION_Y}}) {
    // Adds the broadcast dimension to a failure message, since both cases run through the same
    // expectations.
    SCOPED_TRACE(c.broadcast);
    // The input has extent 1 in both y and z, so the same input can be widened in either
    // dimension.
    auto graph = ModelSketch()
                     .Input("in", 1, 4, 1)
                     .Add(model::MakeBroadcastLayer("wide", {c.broadcast}, 1, 3,
                                                    4, 8, "in"))
                     .Build();
    auto pass = Pass(*graph, /*merge=*/false);
    const auto steps = *pass->LayerToTransforms("wide");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_THAT(steps[0].duplicate().dimensions(), ElementsAre(c.duplicate));
    // Applies the step to the input's region and compares it with the region the layer itself
    // reports, which checks the extent of the copy as well as its dimension.
    EXPECT_EQ(model::ApplyTensorTransform(steps[0], pass->RegionOf("in")),
              pass->RegionOf("wide"));
  }
}

TEST_F(TensorMovementGenerationTest, RepeatingPaddingInZHasNoSteps) {
  // The z range is 2 values followed by 2 padding, repeated twice by the multiplier. That holds 4
  // values, matching the input's depth of 4, with gaps between them.
  model::Region fragmented = model::DenseRegion(1, 2, 2, 2);
  model::RangeAppend(&fragmented.z, /*padding=*/true, 2);
  fragmented.z.multiplier = 2;
  auto graph =
      ModelSketch()
          .Input("in", 2, 2, 4)
          .Add(model::MakeInternalPaddingLayer4(
              "gaps", model::DenseRegion(1, 2, 2, 4), fragmented, "in"))
          .Build();
  const absl::StatusOr<std::vector<model::TensorTransformProto>> steps =
      Pass(*graph, false)->LayerToTransforms("gaps");
  // The failure comes back as a status that names the layer, not as a fatal check, so Run can pass
  // it on.
  EXPECT_EQ(steps.status().code(), absl::StatusCode::kUnimplemented);
  EXPECT_THAT(steps.status().message(), HasSubstr("gaps"));
}

// ---- Misaligned inputs and halos.

model::LayerProto BatchedInput(const std::string& name, int depth,
                               int padded_depth) {
  // The output region has the real depth while the padded shape is stored beside it. Only when the
  // two differ does the pass have a z padding to add.
  model::LayerProto input = model::MakeInputLayer(
      name, EightBit(), model::DenseRegion(2, 1, 1, depth));
  *input.mutable_input()->mutable_padded_shape() =
      model::RegionToProto(model::DenseRegion(2, 1, 1, padded_depth));
  return input;
}

TEST_F(TensorMovementGenerationTest, MisalignedInputs) {
  chip_.set_chip_variant(CHIP_VARIANT_7);
  // 128 bits make a row of 16 bytes, the unit that each image of the batch is measured against.
  chip_.mutable_interconnect()->set_data_width_bits(128);
  // Ten bytes an image: no whole row of 16.
  auto even = ModelSketch()
                  .Add(BatchedInput("in", 10, 10))
                  .Convolution("conv", "in", 4)
                  .Build();
  // The padded depth equals the real one, so the convolution gets just a movement. With alignment
  // off the same model keeps its two layers.
  EXPECT_THAT(InputNames(*Generate(*even, false, /*align=*/true), "conv"),
              ElementsAre("conv.input0.input_movement"));
  EXPECT_THAT(LayerNames(*Generate(*even, false, /*align=*/false)),
              ElementsAre("in", "conv"));

  // Here the input's padded shape asks for 16 channels where the region has 10, and two layers
  // read it.
  auto padded = ModelSketch()
                    .Add(BatchedInput("in", 10, 16))
                    .Convolution("c1", "in", 4)
                    .Convolution("c2", "in", 4)
                    .Build();
  auto result = Generate(*padded, false, /*align=*/true);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "in.z_padding", "c1.input0.input_movement",
                          "c2.input0.input_movement", "c1", "c2"));
  // The input keeps its own region of 10 channels; the widening to 16 happens in the padding layer
  // behind it.
  EXPECT_EQ(result->LayerByName("in").output_region(),
            model::DenseRegion(2, 1, 1, 10));
  EXPECT_EQ(
      model::RangeSize(result->LayerByName("in.z_padding").output_region().z),
      16);
  // The padding is shared, but each consumer has its own movement reading from it.
  EXPECT_THAT(InputNames(*result, "c2"),
              ElementsAre("c2.input0.input_movement"));
  EXPECT_THAT(InputNames(*result, "c2.input0.input_movement"),
              ElementsAre("in.z_padding"));
}

TEST_F(TensorMovementGenerationTest, HaloPaddingBeforeAWindow) {
  // Three rows high and one column wide, so the halo can only appear in y.
  model::KernelAndStrides tall{3, 1, 1, 1};
  auto graph = ModelSketch()
                   .Input("in", 4, 3, 4)
                   .Add(Transpose("t", "in", {0, 2, 1, 3}))
                   .Add(model::MakeConvolutionLayerDefault(
                       "conv", EightBit(0.25, 0), EightBit(), model::NONE,
                       model::SAME, 4, tall, "t"))
                   .Build();
  // The transpose yields 3 rows of 4 pixels. The padding goes behind the movement, and a second,
  // identity movement carries the padded result to the convolution.
  auto result = Generate(*graph, /*merge=*/false);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "t.movement", "t.movement_conv.halo_padding",
                          "conv.input0.halo_movement", "conv"));
  const model::Region& halo =
      result->LayerByName("t.movement_conv.halo_padding").output_region();
  // The movement produces rows 0 to 2, but a SAME window of height 3 reads one more on either
  // side: rows -1 to 3. The 4 columns stay as they are.
  EXPECT_EQ(model::RangeFirst(halo.y), -1);
  EXPECT_EQ(model::RangeLast(halo.y), 3);
  EXPECT_EQ(model::RangeSize(halo.x), 4);
  // Merged chains leave halos out.
  EXPECT_THAT(LayerNames(*Generate(*graph, /*merge=*/true)),
              Not(Contains("t.movement_conv.halo_padding")));
}

}  // namespace
}  // namespace korvex
