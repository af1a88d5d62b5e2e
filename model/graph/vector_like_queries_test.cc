/*
 * Checks the vector-likeness, layout and control-flow queries on small graphs whose layers are
 * looked up by name. Each test adds its layers, links them, and then sets shapes where the query
 * depends on them, so one net can cover many neighbourhoods. Expected answers are written out by
 * hand, except in the test of remembered results, which mainly compares VectorLikeResults with the
 * free functions layer by layer.
 */
#include "model/graph/vector_like_queries.h"

#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeJumpLayer;
using ::korvex::testing::MakeLayer;

// Modes are given as the numbers the queries compare with: 1 for z, 2 for x, 3 for y. The layer is
// taken by value, so the caller's message stays as it was, and other kinds come back unchanged.
model::LayerProto WithMode(model::LayerProto layer, int mode) {
  switch (KindOf(layer)) {
    case k::kConcatenation:
      layer.mutable_concatenation()->set_mode(
          model::ConcatenationLayerParameters::ConcatenationMode(mode));
      break;
    case k::kSlice:
      layer.mutable_slice()->set_mode(model::DimensionMode(mode));
      break;
    case k::kDynamicSlice:
      layer.mutable_dynamic_slice()->set_mode(model::DimensionMode(mode));
      break;
    default:
      break;
  }
  return layer;
}

// The name finds the layer in the net and also labels a failure.
struct Expectation {
  std::string layer;
  bool expected;
};

TEST(VectorLikeQueriesTest, VectorLikeLayersAndLayoutSensitivity) {
  LayerNet net;
  net.Add(MakeInputLayer("image"));
  net.Add(MakeLayer("pixel", k::kReshape, {"image"}));
  net.Add(MakeLayer("reshape", k::kReshape, {"image"}));
  net.Add(MakeLayer("fc", k::kFullyConnected, {"pixel"}));
  // Having an immediate and no inputs makes this a source SCALAR_OP, which is vector-like by kind.
  model::LayerProto immediate = MakeLayer("immediate", k::kScalarOp);
  immediate.mutable_scalar_op()->set_immediate(3);
  net.Add(immediate);
  // No mode is set on this and the next concatenation, and they count as z concatenations. They
  // differ in their inputs: the second has a 4 x 4 one, which is why it is not vector-like.
  net.Add(MakeLayer("pixel_concat", k::kConcatenation, {"pixel", "fc"}));
  net.Add(MakeLayer("image_concat", k::kConcatenation, {"pixel", "reshape"}));
  net.Add(WithMode(MakeLayer("x_concat", k::kConcatenation, {"image"}), 2));
  model::LayerProto row_read = WithMode(
      MakeLayer("row_read", k::kDynamicSlice, {"image", "immediate"}), 3);
  net.Add(row_read);
  // The second slice repeats the first apart from its name and read location, so the differing
  // expectations below come from the read location alone.
  row_read.set_name("secondary_row_read");
  row_read.mutable_dynamic_slice()->set_read_location(
      model::SECONDARY_LOCATION);
  net.Add(row_read);
  net.Add(MakeLayer("conv", k::kConvolution, {"image"}));
  net.Add(WithMode(MakeLayer("z_slice", k::kSlice, {"image"}), 1));
  net.Add(WithMode(MakeLayer("pixel_z_slice", k::kSlice, {"pixel"}), 1));
  net.Add(WithMode(MakeLayer("x_slice", k::kSlice, {"pixel"}), 2));
  net.Add(MakeLayer("zero_padding", k::kZeroPadding, {"image"}));
  // This identity has a padding above it and a concatenation below, while plain_identity has no
  // padding. Both are 4 x 4 identities, so the neighbours alone explain why one is
  // layout-sensitive and the other is not.
  net.Add(MakeLayer("padded", k::kIdentity, {"zero_padding"}));
  net.Add(MakeLayer("padded_concat", k::kConcatenation, {"padded", "image"}));
  net.Add(MakeLayer("plain_identity", k::kIdentity, {"image"}));
  // The only consumer of a padding, feeding an element-wise layer.
  net.Add(MakeLayer("zero_padding_2", k::kZeroPadding, {"image"}));
  net.Add(MakeLayer("padded_alone", k::kIdentity, {"zero_padding_2"}));
  net.Add(MakeLayer("padded_sum", k::kVector, {"padded_alone", "conv"}));
  net.Link();
  // Everything starts as a single pixel and the images are enlarged afterwards. Layers not named
  // in the loop, such as pixel and x_slice, stay at 1 x 1.
  net.SetShapeOfAll(1, 1, 1, 8);
  for (const char* image :
       {"image", "reshape", "x_concat", "conv", "z_slice", "zero_padding",
        "padded", "plain_identity", "zero_padding_2", "padded_alone"}) {
    net.SetShape(image, 1, 4, 4, 8);
  }

  for (const Expectation& e :
       std::vector<Expectation>{{"pixel", true},
                                {"reshape", false},
                                {"fc", true},
                                {"immediate", true},
                                {"pixel_concat", true},
                                {"image_concat", false},
                                {"row_read", true},
                                {"secondary_row_read", false},
                                {"image", false},
                                {"conv", false}}) {
    EXPECT_EQ(IsVectorLike(net[e.layer]), e.expected) << e.layer;
  }
  // The two z slices share kind and mode and differ in shape: the 4 x 4 one is sensitive, the
  // single pixel is not. An x slice is sensitive even as a single pixel.
  for (const Expectation& e :
       std::vector<Expectation>{{"image", true},
                                {"reshape", true},
                                {"pixel", false},
                                {"conv", true},
                                {"x_concat", true},
                                {"pixel_concat", false},
                                {"z_slice", true},
                                {"pixel_z_slice", false},
                                {"x_slice", true},
                                {"padded", true},
                                {"padded_alone", true},
                                {"plain_identity", false},
                                {"immediate", false}}) {
    EXPECT_EQ(IsLayoutSensitive(net[e.layer]), e.expected) << e.layer;
  }
}

TEST(VectorLikeQueriesTest, SpecialSinglePixelSources) {
  LayerNet net;
  net.Add(MakeInputLayer("fc_in"));
  model::LayerProto segmented =
      MakeLayer("segmented", k::kFullyConnected, {"fc_in"});
  // One sub-parameter entry is what separates the segmented layer from plain_fc.
  segmented.mutable_fully_connected()->add_sub_parameters();
  net.Add(segmented);
  net.Add(MakeLayer("plain_fc", k::kFullyConnected, {"fc_in"}));
  net.Add(MakeInputLayer("to_segmented"));
  // The source is operand 0 here and operand 1 in v2, so the two cases cover both ways of finding
  // the other operand.
  net.Add(MakeLayer("v1", k::kVector, {"to_segmented", "segmented"}));
  net.Add(MakeInputLayer("to_plain"));
  net.Add(MakeLayer("v2", k::kVector, {"plain_fc", "to_plain"}));
  net.Add(MakeInputLayer("carried"));
  // This source feeds no VECTOR. It qualifies through the jump that carries it into the block.
  net.Add(MakeJumpLayer("jump", {"carried"}, "block"));
  net.Add(MakeLayer("block", k::kBlockEntrance, {"jump"}));
  net.Link();
  net.SetShapeOfAll(1, 1, 1, 8);

  EXPECT_TRUE(IsSinglePixelSpecialSource(net["to_segmented"]));
  EXPECT_FALSE(IsSinglePixelSpecialSource(net["to_plain"]));
  EXPECT_TRUE(IsSinglePixelSpecialSource(net["carried"]));
  // Special sources are vector-like; other inputs keep their layout.
  EXPECT_TRUE(IsVectorLike(net["carried"]));
  EXPECT_FALSE(IsLayoutSensitive(net["carried"]));
  EXPECT_TRUE(IsLayoutSensitive(net["to_plain"]));
  // With y = 2 the layer is no longer a single pixel, and that alone overrides the jump, which is
  // still in place.
  net.SetShape("carried", 1, 2, 1, 8);
  EXPECT_FALSE(IsSinglePixelSpecialSource(net["carried"]));
}

// Covers the routes to a vector-like result that do not rest on the layer's own kind alone:
// control flow above a single row, and consumers that keep or break vector use of a single-pixel
// source.
TEST(VectorLikeQueriesTest, VectorLikeResults) {
  LayerNet net;
  net.Add(MakeInputLayer("row"));
  net.Add(MakeLayer("row_reduction", k::kReduction, {"row"}));
  // The row also feeds this branch, but row_reduction still gets false: the search climbs through
  // inputs and never looks at what else the row feeds. For block_reduction it meets the entrance
  // one step up.
  net.Add(MakeLayer("branch", k::kBranchOp, {"row"}));
  net.Add(MakeLayer("block", k::kBlockEntrance, {"branch"}));
  net.Add(MakeLayer("block_reduction", k::kReduction, {"block"}));
  net.Add(MakeLayer("pixel_scalar", k::kScalarOp, {"row"}));
  net.Add(MakeInputLayer("pixel_source"));
  // This VECTOR has no consumers, so the descent from it finds no image and pixel_source keeps its
  // vector use.
  net.Add(MakeLayer("pixel_vector", k::kVector, {"pixel_source", "row"}));
  net.Add(MakeInputLayer("interleaved_source"));
  // An INTERLEAVE breaks vector use by its kind alone, even though all shapes here are single
  // pixels.
  net.Add(MakeLayer("interleave", k::kInterleave,
                    {"interleaved_source", "interleaved_source"}));
  net.Add(MakeLayer("rescale", k::kRescaling, {"block_reduction"}));
  net.Add(MakeLayer("conv", k::kConvolution, {"row"}));
  net.Add(MakeLayer("rescale_conv", k::kRescaling, {"conv"}));
  net.Link();
  // One row of 8 is the shape the control-flow test requires; the layers below are then reduced to
  // pixels, and conv is made 4 rows high.
  net.SetShapeOfAll(1, 1, 8, 4);
  for (const char* pixel : {"pixel_scalar", "pixel_source", "pixel_vector",
                            "interleaved_source", "interleave"}) {
    net.SetShape(pixel, 1, 1, 1, 4);
  }
  net.SetShape("conv", 1, 4, 8, 4);

  for (const Expectation& e : std::vector<Expectation>{
           // One row depending on control flow.
           {"block_reduction", true},
           {"row_reduction", false},
           {"pixel_scalar", true},
           // A single-pixel source: vector-like unless a consumer breaks it.
           {"pixel_source", true},
           {"interleaved_source", false},
           {"conv", false}}) {
    EXPECT_EQ(HasVectorLikeResult(net[e.layer]), e.expected) << e.layer;
  }
  // The rescaling has no vector-like result itself, so the answer comes from block_reduction above
  // it. In the next check the walk reaches conv, which is layout-sensitive, and ends with false.
  EXPECT_TRUE(FirstNonPassThroughResult(net["rescale"]));
  EXPECT_FALSE(FirstNonPassThroughResult(net["rescale_conv"]));
  EXPECT_EQ(FirstVectorBreakingConsumer(net["interleaved_source"].outputs()),
            &net["interleave"]);
}

// The remembered answers are the walks' answers, whichever layer is asked
// first: chains of VECTOR layers whose descent ends in an image or in a
// single pixel, and pass-through chains decided at their top or midway.
TEST(VectorLikeQueriesTest, RememberedResultsAreTheWalksResults) {
  LayerNet net;
  net.Add(MakeInputLayer("to_image"));
  net.Add(MakeLayer("a0", k::kVector, {"to_image", "to_image"}));
  net.Add(MakeLayer("a1", k::kVector, {"a0", "a0"}));
  // A second descent that meets the first one's levels.
  net.Add(MakeInputLayer("also_to_image"));
  net.Add(MakeLayer("e0", k::kVector, {"also_to_image", "also_to_image"}));
  // Taking e0 as second operand joins the descent from also_to_image to the one from to_image, so
  // whichever is asked later can reuse the levels from a2 down.
  net.Add(MakeLayer("a2", k::kVector, {"a1", "e0"}));
  net.Add(MakeLayer("image", k::kConvolution, {"a2"}));
  net.Add(MakeInputLayer("to_pixel"));
  net.Add(MakeLayer("b0", k::kVector, {"to_pixel", "to_pixel"}));
  // Taking a1 as second operand gives a1 two VECTOR consumers. The descent from to_image follows
  // the first, a2, and ends at the 4 x 4 image; through b1 it would end at the single-pixel b2 and
  // give the opposite answer.
  net.Add(MakeLayer("b1", k::kVector, {"b0", "a1"}));
  net.Add(MakeLayer("b2", k::kRescaling, {"b1"}));
  net.Add(MakeLayer("pixel", k::kReduction, {"b2"}));
  net.Add(MakeInputLayer("rows"));
  net.Add(MakeLayer("fc", k::kFullyConnected, {"rows"}));
  net.Add(MakeLayer("c0", k::kRescaling, {"fc"}));
  net.Add(MakeLayer("c1", k::kIdentity, {"c0"}));
  net.Add(MakeLayer("conv", k::kConvolution, {"rows"}));
  net.Add(MakeLayer("d0", k::kRescaling, {"conv"}));
  // The second operand leads to a vector-like layer and the first to a convolution. The expected
  // false shows that input 0 alone is followed.
  net.Add(MakeLayer("d1", k::kVector, {"d0", "c1"}));
  net.Link();
  net.SetShapeOfAll(1, 1, 1, 8);
  for (const char* image : {"image", "rows", "conv", "d0", "d1"}) {
    net.SetShape(image, 1, 4, 4, 8);
  }

  std::vector<Layer*> forward = net.layers();
  std::vector<Layer*> backward(forward.rbegin(), forward.rend());
  // Asking in both orders fills the maps from opposite ends: some walks stop early at a stored
  // answer, others run on and store answers for a whole chain.
  for (const std::vector<Layer*>* order : {&forward, &backward}) {
    // Two objects keep the checks apart. With one, the answers stored by the first query would
    // already be there when the pass-through walk asks for them.
    VectorLikeResults has_vector_like;
    VectorLikeResults pass_through;
    for (const Layer* layer : *order) {
      EXPECT_EQ(has_vector_like.HasVectorLikeResult(*layer),
                HasVectorLikeResult(*layer))
          << layer->name();
      EXPECT_EQ(pass_through.FirstNonPassThroughResult(*layer),
                FirstNonPassThroughResult(*layer))
          << layer->name();
    }
  }
  // The walks' answers the chains were built for.
  EXPECT_FALSE(HasVectorLikeResult(net["to_image"]));
  EXPECT_FALSE(HasVectorLikeResult(net["also_to_image"]));
  EXPECT_TRUE(HasVectorLikeResult(net["to_pixel"]));
  // The walk climbs b2, b1, b0 and ends at to_pixel, whose vector use is unbroken. For a2 it ends
  // at to_image, an ordinary INPUT, which is layout-sensitive.
  EXPECT_TRUE(FirstNonPassThroughResult(net["b2"]));
  EXPECT_FALSE(FirstNonPassThroughResult(net["a2"]));
  EXPECT_TRUE(FirstNonPassThroughResult(net["c1"]));
  EXPECT_FALSE(FirstNonPassThroughResult(net["d1"]));
}

TEST(VectorLikeQueriesTest, ControlFlowDependenceVisitsEachLayerOnce) {
  // A diamond over `top`: both paths reach it.
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("top", k::kDynamicSlice, {"in", "in"}));
  net.Add(MakeLayer("left", k::kReshape, {"top"}));
  net.Add(MakeLayer("right", k::kReshape, {"top"}));
  net.Add(MakeLayer("join", k::kVector, {"left", "right"}));
  net.Add(MakeLayer("plain", k::kVector, {"in", "in"}));
  net.Link();
  absl::flat_hash_set<const Layer*> visited;
  EXPECT_TRUE(DependsOnControlFlow(net["join"], visited));
  // The first query leaves the layers it entered in the set, so it is emptied to make the next
  // query start fresh.
  visited.clear();
  EXPECT_FALSE(DependsOnControlFlow(net["plain"], visited));
  // A layer met before answers false the second time.
  visited = {&net["top"]};
  // Both arms of the diamond lead to top, which is skipped because it is already in the set.
  // Nothing else above join is control flow, so the search runs dry.
  EXPECT_FALSE(DependsOnControlFlow(net["join"], visited));
}

TEST(VectorLikeQueriesTest, DataMovementOnly) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("up", k::kImageInterpolation, {"in"}));
  net.Add(MakeLayer("down", k::kImageInterpolation, {"in"}));
  net.Add(MakeLayer("move", k::kTensorMovement, {"in"}));
  net.Add(MakeLayer("vector", k::kVector, {"in", "in"}));
  net.Link();
  net.SetShape("in", 1, 4, 4, 8);
  // Here x doubles while y stays at 4, so growth along a single axis is tested. The layers move
  // and vector get no shape because their kind alone decides.
  net.SetShape("up", 1, 4, 8, 8);
  net.SetShape("down", 1, 2, 2, 8);
  EXPECT_TRUE(IsDataMovementOnly(net["up"]));
  EXPECT_FALSE(IsDataMovementOnly(net["down"]));
  EXPECT_TRUE(IsDataMovementOnly(net["move"]));
  EXPECT_FALSE(IsDataMovementOnly(net["vector"]));
}

}  // namespace
}  // namespace korvex
