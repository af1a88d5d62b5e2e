/*
 * Checks the slice rewrites on small graphs built layer by layer. A test builds a graph, runs the
 * finder or a rewrite on it, then looks up layers by name in the result to compare their inputs,
 * slice ranges and extents. Extents are listed as batch, y, x and z. Slices and layers are passed
 * around as pointers or references into a graph, so the graph they come from has to stay alive
 * while they are used.
 */
#include "transform/rules/interleave_and_broadcast_slices.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::testing::ElementsAre;
using Interleave = model::InterleaveLayerParameters;

const model::SliceLayerParameters& SliceOf(const LayerGraph& graph,
                                           const std::string& name) {
  return graph.LayerByName(name).layer_proto().slice();
}

// Four inputs of 3 x 4 x 2 interleaved along `mode`, then the slices.
std::unique_ptr<LayerGraph> Interleaved(
    Interleave::InterleaveMode mode,
    const std::vector<model::LayerProto>& slices) {
  std::vector<model::LayerProto> layers;
  for (const char* name : {"i0", "i1", "i2", "i3"}) {
    layers.push_back(Input(name, 1, 3, 4, 2));
  }
  layers.push_back(
      model::MakeInterleaveLayer("il", mode, {"i0", "i1", "i2", "i3"}));
  for (const model::LayerProto& slice : slices) layers.push_back(slice);
  // Gives the first slice a consumer, so a test can see whether that consumer is redirected to the
  // interleave once the slice is gone. Further slices stay without consumers.
  layers.push_back(model::MakeIdentityLayer("after", slices.front().name()));
  return BuildGraph(layers);
}

model::LayerProto YSlice(const std::string& name, int begin, int size) {
  return model::MakeSliceLayer(name, model::DIMENSION_MODE_Y, begin, size,
                               "il");
}

// Rows 5 to 10 of twelve are wanted. With four inputs, 5 = 1 * 4 + 1, so the output starts at row
// 1 of i1, and 6 = 1 * 4 + 2 gives two inputs a second row. The rows taken are 1 and 2 of i1, 1
// and 2 of i2, 1 of i3 and 2 of i0.
TEST(MoveSliceAboveInterleaveTest, FourInputsAlongY) {
  auto graph = Interleaved(Interleave::Y, {YSlice("s", 5, 6)});
  const Layer* spanning =
      FindSpanningSliceOfInterleave(graph->LayerByName("il"));
  // Compares addresses: the finder returns the layer held by the graph, not a copy, and the
  // rewrite relies on that identity.
  ASSERT_EQ(spanning, &graph->LayerByName("s"));
  auto result = MoveSliceAboveInterleave(*graph, *spanning);
  ASSERT_TRUE(result.ok()) << result.status();
  const LayerGraph& moved = **result;
  EXPECT_THAT(InputNames(moved, "il"),
              ElementsAre("slice_3_0_for_il", "slice_3_1_for_il",
                          "slice_3_2_for_il", "slice_3_3_for_il"));
  // The first position reads i1 and the last reads i0, which shows the rotation of the inputs.
  EXPECT_THAT(InputNames(moved, "slice_3_0_for_il"), ElementsAre("i1"));
  EXPECT_THAT(InputNames(moved, "slice_3_3_for_il"), ElementsAre("i0"));
  EXPECT_EQ(SliceOf(moved, "slice_3_0_for_il").in_start(), 1);
  EXPECT_EQ(SliceOf(moved, "slice_3_1_for_il").in_size(), 2);
  EXPECT_EQ(SliceOf(moved, "slice_3_2_for_il").in_size(), 1);
  // Input i0 comes after the wrap, so it starts one row later than the others.
  EXPECT_EQ(SliceOf(moved, "slice_3_3_for_il").in_start(), 2);
  EXPECT_EQ(Extents(moved, "il"), (std::array<int64_t, 4>{1, 6, 4, 2}));
  EXPECT_THAT(InputNames(moved, "after"), ElementsAre("il"));
}

TEST(MoveSliceAboveInterleaveTest, OtherDimensionAndWholeInputs) {
  // Along x with a y slice: every input is sliced alike.
  auto graph = Interleaved(Interleave::X, {YSlice("s", 1, 2)});
  auto result = MoveSliceAboveInterleave(*graph, graph->LayerByName("s"));
  ASSERT_TRUE(result.ok());
  for (const char* name : {"slice_3_0_for_il", "slice_3_3_for_il"}) {
    // The start and size of the original slice pass unchanged to the first and the last input, as
    // the interleaved dimension is not the one being cut.
    EXPECT_EQ(SliceOf(**result, name).in_start(), 1);
    EXPECT_EQ(SliceOf(**result, name).in_size(), 2);
  }
  // A slice of all rows of every input reads the inputs themselves.
  auto whole = Interleaved(Interleave::X, {YSlice("s", 0, 3)});
  auto same = MoveSliceAboveInterleave(*whole, whole->LayerByName("s"));
  ASSERT_TRUE(same.ok());
  // Each input has 3 rows and all 3 are taken, so no slice is created and the order stays the
  // same.
  EXPECT_THAT(InputNames(**same, "il"), ElementsAre("i0", "i1", "i2", "i3"));
}

// The slice `s` covers rows 4 to 11 and `t` rows 6 and 7, so `s` spans both. Eight rows over four
// inputs divide evenly: two rows from each, starting at row 1.
TEST(MoveSliceAboveInterleaveTest, OtherSlicesFollowTheNewStart) {
  auto graph =
      Interleaved(Interleave::Y, {YSlice("s", 4, 8), YSlice("t", 6, 2)});
  ASSERT_EQ(FindSpanningSliceOfInterleave(graph->LayerByName("il")),
            &graph->LayerByName("s"));
  auto result = MoveSliceAboveInterleave(*graph, graph->LayerByName("s"));
  ASSERT_TRUE(result.ok());
  // The interleave's output now begins at old row 4, so a start of 6 becomes 6 - 4 = 2.
  EXPECT_EQ(SliceOf(**result, "t").in_start(), 2);
  EXPECT_EQ(Extents(**result, "il"), (std::array<int64_t, 4>{1, 8, 4, 2}));
}

// The moved slice's own slice reads the interleave next and spans in turn:
// its slices of the inputs take names beside those of the first move.
TEST(MoveSliceAboveInterleaveTest, ASliceOfTheMovedSliceMovesUpToo) {
  std::vector<model::LayerProto> layers;
  for (const char* name : {"i0", "i1"}) {
    layers.push_back(Input(name, 1, 3, 4, 2));
  }
  layers.push_back(
      model::MakeInterleaveLayer("il", Interleave::X, {"i0", "i1"}));
  layers.push_back(YSlice("s", 0, 2));
  layers.push_back(
      model::MakeSliceLayer("t", model::DIMENSION_MODE_Y, 1, 1, "s"));
  layers.push_back(model::MakeIdentityLayer("after", "t"));
  auto graph = BuildGraph(layers);
  auto first = MoveSliceAboveInterleave(*graph, graph->LayerByName("s"));
  ASSERT_TRUE(first.ok()) << first.status();
  // After the first move `t` reads the interleave directly and is its only consumer, so it spans
  // trivially.
  const Layer* spanning =
      FindSpanningSliceOfInterleave((*first)->LayerByName("il"));
  ASSERT_EQ(spanning, &(*first)->LayerByName("t"));
  auto second = MoveSliceAboveInterleave(**first, *spanning);
  ASSERT_TRUE(second.ok()) << second.status();
  // The slices of the first move are still in the graph and hold the plain names, hence the suffix
  // on the new ones.
  EXPECT_THAT(InputNames(**second, "il"),
              ElementsAre("slice_3_0_for_il.0", "slice_3_1_for_il.0"));
  // The two moves stack up: the interleave reads the second slice, which reads the first, which
  // reads the input.
  EXPECT_THAT(InputNames(**second, "slice_3_1_for_il.0"),
              ElementsAre("slice_3_1_for_il"));
  EXPECT_THAT(InputNames(**second, "slice_3_1_for_il"), ElementsAre("i1"));
  EXPECT_EQ(SliceOf(**second, "slice_3_1_for_il.0").in_start(), 1);
  // One row is left along y, while x holds the 4 + 4 columns of the two inputs.
  EXPECT_EQ(Extents(**second, "il"), (std::array<int64_t, 4>{1, 1, 8, 2}));
  EXPECT_THAT(InputNames(**second, "after"), ElementsAre("il"));
}

// Inputs computed from one image (`in` -> p_k -> q_k), interleaved along y;
// a two-row slice takes no row from q3 and q0.
std::unique_ptr<LayerGraph> ComputedInputs(bool q0_feeds_more) {
  std::vector<model::LayerProto> layers = {Input("in", 1, 3, 4, 2)};
  std::vector<std::string> interleaved;
  for (const char* k : {"0", "1", "2", "3"}) {
    const std::string p = absl::StrCat("p", k), q = absl::StrCat("q", k);
    layers.push_back(model::MakeIdentityLayer(p, "in"));
    layers.push_back(model::MakeIdentityLayer(q, p));
    interleaved.push_back(q);
  }
  layers.push_back(
      model::MakeInterleaveLayer("il", Interleave::Y, interleaved));
  // Starting at row 1 with two rows and four inputs, q1 and q2 give one row each and nothing is
  // left for q3 and q0.
  layers.push_back(YSlice("s", 1, 2));
  layers.push_back(model::MakeIdentityLayer("after", "s"));
  // A second consumer of q0 that does not go through the interleave.
  if (q0_feeds_more) layers.push_back(model::MakeIdentityLayer("other", "q0"));
  return BuildGraph(layers);
}

// Dropping q0 and q3 leaves p0 and p3 without a live consumer, so these must follow.
TEST(MoveSliceAboveInterleaveTest, InputsGivingNoRowsGoWithTheirProducers) {
  auto graph = ComputedInputs(false);
  auto result = MoveSliceAboveInterleave(*graph, graph->LayerByName("s"));
  ASSERT_TRUE(result.ok()) << result.status();
  EXPECT_THAT(InputNames(**result, "il"),
              ElementsAre("slice_3_0_for_il", "slice_3_1_for_il"));
  EXPECT_THAT(InputNames(**result, "slice_3_0_for_il"), ElementsAre("q1"));
  for (const char* gone : {"q0", "p0", "q3", "p3"}) {
    EXPECT_EQ((*result)->FindLayer(gone), nullptr) << gone;
  }
  // The image still feeds p1 and p2, so the removal stops below it. Had it been reached, the move
  // would have failed with an error, because a layer without inputs cannot be dropped.
  EXPECT_NE((*result)->FindLayer("in"), nullptr);
  EXPECT_EQ(Extents(**result, "il"), (std::array<int64_t, 4>{1, 2, 4, 2}));

  // An input that feeds another layer too stays, outside the interleave.
  auto shared = ComputedInputs(true);
  auto kept = MoveSliceAboveInterleave(*shared, shared->LayerByName("s"));
  ASSERT_TRUE(kept.ok()) << kept.status();
  // Because q0 is still read, its producer p0 stays as well, while q3 goes as before.
  EXPECT_THAT(InputNames(**kept, "other"), ElementsAre("q0"));
  EXPECT_NE((*kept)->FindLayer("p0"), nullptr);
  EXPECT_EQ((*kept)->FindLayer("q3"), nullptr);
}

// Both slices have 4 rows, so the first counts as the widest, but it ends at row 4 while the union
// ends at row 6.
TEST(FindSpanningSliceTest, NoSliceSpansTheOthers) {
  auto graph =
      Interleaved(Interleave::Y, {YSlice("s", 0, 4), YSlice("t", 2, 4)});
  EXPECT_EQ(FindSpanningSliceOfInterleave(graph->LayerByName("il")), nullptr);
}

// One row is broadcast to 8, which two slices split into rows 0 to 2 and 3 to 7. The optional
// third consumer reads the whole broadcast.
std::unique_ptr<LayerGraph> BroadcastOverY(bool third_consumer) {
  std::vector<model::LayerProto> layers = {
      Input("in", 1, 1, 4, 2),
      model::MakeBroadcastLayer("b", {model::kBroadcastY}, 1, 8, 4, 2, "in"),
      model::MakeSliceLayer("s0", model::DIMENSION_MODE_Y, 0, 3, "b"),
      model::MakeSliceLayer("s1", model::DIMENSION_MODE_Y, 3, 5, "b")};
  if (third_consumer) layers.push_back(model::MakeIdentityLayer("x", "b"));
  return BuildGraph(layers);
}

TEST(RemoveSlicesAfterBroadcastTest, SlicesBecomeBroadcasts) {
  auto graph = BroadcastOverY(false);
  ASSERT_TRUE(HasBroadcastDimensionSlices(graph->LayerByName("b")));
  auto result = RemoveSlicesAfterBroadcast(*graph, graph->LayerByName("b"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)->FindLayer("b"), nullptr);
  // The layer keeps its name and changes its kind; its start of 3 vanishes and only its 5 rows
  // remain in the new shape.
  EXPECT_EQ((*result)->LayerByName("s1").kind(), layer_kind::kBroadcast);
  EXPECT_THAT(InputNames(**result, "s1"), ElementsAre("in"));
  EXPECT_EQ(Extents(**result, "s1"), (std::array<int64_t, 4>{1, 5, 4, 2}));

  // With a consumer that is no slice, the broadcast has to survive even though both slices are
  // replaced.
  auto kept = BroadcastOverY(true);
  auto with_other = RemoveSlicesAfterBroadcast(*kept, kept->LayerByName("b"));
  ASSERT_TRUE(with_other.ok());
  EXPECT_NE((*with_other)->FindLayer("b"), nullptr);
}

}  // namespace
}  // namespace korvex
