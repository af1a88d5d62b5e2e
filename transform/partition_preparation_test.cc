/*
 * Builds small graphs with ModelSketch, runs the pass over them and checks which layers were put
 * between a producer and its reader, and with which steps. Most tests go through Prepare and look
 * at the rebuilt graph by layer name, so they also fix the naming of inserted layers. Two look at
 * the pass object itself: one for the categories its constructor computes, one for the steps in
 * its working model after Run().
 */
#include "transform/partition_preparation.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/shapes/region_proto.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::EightBit;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Case = model::TensorTransformProto::TransformCase;
constexpr Case kIdentity = model::TensorTransformProto::kIdentity;
constexpr Case kSlice = model::TensorTransformProto::kSlice;
constexpr Case kPad = model::TensorTransformProto::kPad;

// merge_movement_chains keeps its default of true, so flexible tests see the graph after merging
// and after identity steps were dropped.
std::unique_ptr<LayerGraph> Prepare(const LayerGraph& graph,
                                    bool flexible = false,
                                    bool trim_output_depth = false) {
  PartitionPreparation preparation(graph);
  preparation.flexible = flexible;
  preparation.trim_output_depth = trim_output_depth;
  return *RunTransformationPass(preparation);
}

// The reference points into `graph`, which must outlive it. For a layer of another kind protobuf
// returns an empty default message, so a wrong layer shows up as an empty step list.
const model::TensorMovementLayerParameters& Movement(const LayerGraph& graph,
                                                     const std::string& name) {
  return graph.LayerByName(name).layer_proto().tensor_movement();
}

// Returns the kinds by value, so it can be called on a temporary graph.
std::vector<Case> StepKinds(const LayerGraph& graph, const std::string& name) {
  std::vector<Case> kinds;
  for (const auto& step : Movement(graph, name).transforms()) {
    kinds.push_back(step.transform_case());
  }
  return kinds;
}

// Calling mutable_identity() is what selects the transform case; without it the step would have no
// kind and has_identity() would be false.
model::TensorTransformProto IdentityStep() {
  model::TensorTransformProto step;
  step.mutable_identity();
  return step;
}

// Names only the target region; the source shape follows from whatever the movement reads.
model::TensorTransformProto ReshapeStep(const model::Region& region) {
  model::TensorTransformProto step;
  *step.mutable_reshape()->mutable_region() = model::RegionToProto(region);
  return step;
}

// ---- Default mode.

TEST(PartitionPreparationTest, ConcatenationReadsAMovementThroughAnIdentity) {
  // `move` has two readers and `cat` has two inputs, so the test shows both that only the
  // concatenation's reading is changed and that an input which is no movement is left alone.
  auto graph =
      ModelSketch()
          .Input("in", 2, 2, 4)
          .Add(model::MakeTensorMovementLayer("move", {IdentityStep()}, "in"))
          .Concatenation("cat", model::ConcatenationLayerParameters::Z,
                         {"move", "in"})
          .Convolution("conv", "move", 4)
          .Build();
  auto result = Prepare(*graph);
  // The identity takes the place of `move` as input 0; the order of the inputs is kept.
  EXPECT_THAT(InputNames(*result, "cat"), ElementsAre("move.identity", "in"));
  EXPECT_EQ(result->LayerByName("move.identity").kind(), k::kIdentity);
  EXPECT_THAT(InputNames(*result, "conv"), ElementsAre("move"));
}

// Three vectors cover the pairs of categories: `mixed` reads 1 and 2, `images` 2 and 2, `vectors`
// 1 and 1. Only the first gets a concatenation.
TEST(PartitionPreparationTest, VectorSeparatesALayoutInputFromAVectorOne) {
  auto graph =
      ModelSketch()
          .Input("in", 4, 4, 8)
          .Convolution("conv", "in", 8)
          .Convolution("conv2", "in", 8)
          .Input("row", 1, 1, 8)
          .FullyConnected("fc", "row", 8)
          .FullyConnected("fc2", "row", 8)
          .Vector("mixed", model::VectorLayerParameters::ADD, {"fc", "conv"})
          .Vector("images", model::VectorLayerParameters::ADD,
                  {"conv", "conv2"})
          .Vector("vectors", model::VectorLayerParameters::ADD, {"fc", "fc2"})
          .Build();
  // The constructor alone fills the categories, so no Run() is needed. The assertions stop the
  // test early if the layers do not have the categories that the expectations below depend on.
  PartitionPreparation probe(*graph);
  ASSERT_EQ(probe.layer_categories().at("fc"), 1);
  ASSERT_EQ(probe.layer_categories().at("conv"), 2);
  auto result = Prepare(*graph);
  EXPECT_THAT(InputNames(*result, "mixed"),
              ElementsAre("fc", "conv.identity_concat"));
  // A concatenation of one input: it joins nothing and only stands between `conv` and the vector.
  EXPECT_THAT(InputNames(*result, "conv.identity_concat"), ElementsAre("conv"));
  // `images` reads the same `conv` as `mixed` but keeps it directly, because the insertion
  // redirects a single consumer.
  EXPECT_THAT(InputNames(*result, "images"), ElementsAre("conv", "conv2"));
  EXPECT_THAT(InputNames(*result, "vectors"), ElementsAre("fc", "fc2"));
}

// Categories follow the tiling through layers that pass it on: `diff` is
// split along z once its convolution input is, and `relu` lies as its
// convolution does.
TEST(PartitionPreparationTest, PassThroughLayersTakeTheCategoryTheyFollow) {
  auto graph =
      ModelSketch()
          .Input("pixel", 1, 1, 8)
          .Convolution("conv", "pixel", 8)
          .Input("row", 1, 1, 8)
          .FullyConnected("fc", "row", 8)
          .Vector("diff", model::VectorLayerParameters::SUBTRACT,
                  {"conv", "fc"})
          .Vector("sum", model::VectorLayerParameters::ADD, {"conv", "diff"})
          .Rescaling("relu", "conv")
          .Vector("late", model::VectorLayerParameters::ADD, {"relu", "fc"})
          .Build();
  auto result = Prepare(*graph);
  // `conv` is 2 and `fc` is 1, so `conv` is separated. The new concatenation counts as 1, and
  // `diff` takes that over from its input 0.
  EXPECT_THAT(InputNames(*result, "diff"),
              ElementsAre("conv.identity_concat", "fc"));
  // `conv` is still 2 for this reader and `diff` is now 1, so a second concatenation is needed.
  // Its name ends in .0 because the one made for `diff` already holds the plain name.
  EXPECT_THAT(InputNames(*result, "sum"),
              ElementsAre("conv.identity_concat.0", "diff"));
  // `relu` has category 2 like `conv`, which against the 1 of `fc` puts the concatenation behind
  // `relu` and not behind `conv`.
  EXPECT_THAT(InputNames(*result, "late"),
              ElementsAre("relu.identity_concat", "fc"));
}

TEST(PartitionPreparationTest, MovementsBeforeReductionsAndScalarOperations) {
  auto graph =
      ModelSketch()
          .Input("in", 1, 1, 1)
          .Rescaling("scale", "in")
          .Add(model::MakeReductionLayer(
              "sum", EightBit(), model::ReductionLayerParameters::SUM,
              model::NONE, {model::ReductionLayerParameters::Z}, "scale"))
          .Add(model::MakeScalarOpLayer("twice", EightBit(1.0, 0),
                                        model::ScalarOpLayerParameters::ADD,
                                        std::nullopt, {"in", "in"}))
          .Build();
  auto result = Prepare(*graph);
  // The movement appears because `scale` is a rescaling; a reduction that reads another kind of
  // layer keeps its input.
  EXPECT_THAT(InputNames(*result, "sum"), ElementsAre("sum.in0.movement"));
  // One movement for the producer read twice; only the first reading moves.
  EXPECT_THAT(InputNames(*result, "twice"),
              ElementsAre("twice.in0.movement", "in"));
}

// ---- Flexible mode.

TEST(PartitionPreparationTest, EveryInputReadsThroughAMovementOfItsOwn) {
  // A 3x3 window with stride 1: with SAME padding it reads one row and column beyond each edge of
  // the 4x4 input, while the convolution before it reads just what it is given.
  model::KernelAndStrides window{3, 3, 1, 1};
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 8)
                   .Convolution("pointwise", "in", 8)
                   .Add(model::MakeConvolutionLayerDefault(
                       "padded", EightBit(0.25, 0), EightBit(), model::NONE,
                       model::SAME, 8, window, "pointwise"))
                   .Build();
  auto result = Prepare(*graph, /*flexible=*/true);
  EXPECT_THAT(InputNames(*result, "pointwise"),
              ElementsAre("pointwise.in0.flexible_movement"));
  // What the producer gives is what the layer reads: an identity, kept
  // alone.
  EXPECT_THAT(StepKinds(*result, "pointwise.in0.flexible_movement"),
              ElementsAre(kIdentity));
  // Less than the window reads: a pad step to one more row and column on
  // each side.
  EXPECT_THAT(StepKinds(*result, "padded.in0.flexible_movement"),
              ElementsAre(kPad));
  // The identity made first was dropped once the pad step joined it, so the pad is step 0. Rows
  // and columns 0..3 grow to -1..4; the test checks the low end in y and the high end in x.
  const model::Region padded =
      model::RegionFromProto(Movement(*result, "padded.in0.flexible_movement")
                                 .transforms(0)
                                 .pad()
                                 .region());
  EXPECT_EQ(model::RangeFirst(padded.y), -1);
  EXPECT_EQ(model::RangeLast(padded.x), 4);
}

// Reads part of an input that does not start at 0, the case in which a slice needs a shift after
// it.
TEST(PartitionPreparationTest, PartOfAnInputIsSlicedAndShiftedToTheOrigin) {
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 8)
                   .Slice("window", "in", model::DIMENSION_MODE_X, 1, 2)
                   .Build();
  // The steps of the working model (a SLICE reaches this phase only as a
  // movement, so the rebuilt graph is not asked for).
  PartitionPreparation preparation(*graph);
  preparation.flexible = true;
  ASSERT_TRUE(preparation.Run().ok());
  // The movement is looked up in the pass by its generated name, which holds the reader's name and
  // the input index.
  const auto& steps = preparation.LayerProtoOf("window.in0.flexible_movement")
                          .tensor_movement()
                          .transforms();
  ASSERT_EQ(steps.size(), 2);
  EXPECT_EQ(
      model::RegionFromProto(steps[0].slice().region()).x.segments[0].first, 1);
  // Offsets run batch, y, x, z. The slice starts at x 1, so -1 in the third place moves it to 0.
  EXPECT_THAT(steps[1].shift().offsets(), ElementsAre(0, 0, -1, 0));
}

// The inputs differ in depth, 8 and 16, so the expected offset can only come from the first one.
TEST(PartitionPreparationTest, ConcatenationBecomesABatchConcatenation) {
  auto graph = ModelSketch()
                   .Input("a", 2, 2, 8)
                   .Input("b", 2, 2, 16)
                   .Concatenation("cat", model::ConcatenationLayerParameters::Z,
                                  {"a", "b"})
                   .Build();
  auto result = Prepare(*graph, /*flexible=*/true);
  // The join along z is no longer in the mode; the shift checked below carries it.
  EXPECT_EQ(result->LayerByName("cat").layer_proto().concatenation().mode(),
            model::ConcatenationLayerParameters::BATCH);
  EXPECT_THAT(StepKinds(*result, "cat.in0.flexible_movement"),
              ElementsAre(kIdentity));
  // `a` stays at z 0..7 and `b` moves by 8 to z 8..23.
  EXPECT_THAT(Movement(*result, "cat.in1.flexible_movement")
                  .transforms(0)
                  .shift()
                  .offsets(),
              ElementsAre(0, 0, 0, 8));
}

TEST(PartitionPreparationTest, OutputDepthIsTrimmedWhenAsked) {
  // The output takes 6 of the 8 channels its input provides.
  auto graph =
      ModelSketch()
          .Input("in", 2, 2, 8)
          .Add(model::MakeOutputLayerFromExtents("out", 1, 2, 2, 6, "in"))
          .Build();
  // Without trimming the extra depth is let through, and the movement is a plain identity.
  EXPECT_THAT(StepKinds(*Prepare(*graph, true, /*trim_output_depth=*/false),
                        "out.in0.flexible_movement"),
              ElementsAre(kIdentity));
  auto trimmed = Prepare(*graph, true, /*trim_output_depth=*/true);
  // The slice is appended after the identity, which is then dropped, so a single step remains.
  // ASSERT is used because the next check reads step 0.
  ASSERT_THAT(StepKinds(*trimmed, "out.in0.flexible_movement"),
              ElementsAre(kSlice));
  EXPECT_EQ(
      model::RegionFromProto(Movement(*trimmed, "out.in0.flexible_movement")
                                 .transforms(0)
                                 .slice()
                                 .region()),
      model::DenseRegion(1, 2, 2, 6));
}

TEST(PartitionPreparationTest, MovementChainsMergeUnderTheFirstName) {
  // Both shapes hold 64 elements, and `square` equals the shape of `in`, so the second reshape
  // undoes the first.
  const model::DenseRegion flat(1, 1, 16, 4);
  const model::DenseRegion square(1, 4, 4, 4);
  // The chain runs m1, m2, m3 and ends there, because m3 is read by the movements of both
  // convolutions. Those two movements stay separate.
  auto graph =
      ModelSketch()
          .Input("in", 4, 4, 4)
          .Add(model::MakeTensorMovementLayer("m1", {ReshapeStep(flat)}, "in"))
          .Add(
              model::MakeTensorMovementLayer("m2", {ReshapeStep(square)}, "m1"))
          .Add(model::MakeTensorMovementLayer("m3", {IdentityStep()}, "m2"))
          .Convolution("c1", "m3", 4)
          .Convolution("c2", "m3", 4)
          .Build();
  auto result = Prepare(*graph, /*flexible=*/true);
  const std::vector<std::string> names = LayerNames(*result);
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("m2")));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("m3")));
  // The two reshapes fold into one that changes nothing and goes; the
  // movement keeps a single identity step.
  EXPECT_THAT(StepKinds(*result, "m1"), ElementsAre(kIdentity));
  // Both readers of the removed m3 must now read m1, the name that survives the merge.
  EXPECT_THAT(InputNames(*result, "c1.in0.flexible_movement"),
              ElementsAre("m1"));
  EXPECT_THAT(InputNames(*result, "c2.in0.flexible_movement"),
              ElementsAre("m1"));
}

// The graph already has a layer with the name the pass would choose, so the new movement has to
// take another one.
TEST(PartitionPreparationTest, MovementNamesAreMadeUnique) {
  auto graph = ModelSketch()
                   .Input("conv.in0.flexible_movement", 1, 1, 1)
                   .Input("in", 2, 2, 4)
                   .Convolution("conv", "in", 4)
                   .Build();
  // The suffix .0 also tells the movement from the INPUT layer of the plain name, which `conv`
  // does not read.
  EXPECT_THAT(InputNames(*Prepare(*graph, true), "conv"),
              ElementsAre("conv.in0.flexible_movement.0"));
}

}  // namespace
}  // namespace korvex
