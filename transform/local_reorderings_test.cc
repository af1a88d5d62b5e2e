/*
 * Checks the two local swaps on small sketched graphs, and the collection of dead producers used
 * when equivalent layers are merged. The swap tests build a graph, fetch the layers by name, run
 * the rewrite and compare layer order and input names in the new graph. Cases that must not move
 * expect null instead. DuplicateThenRescale builds the shared graph for the rescaling tests,
 * varying the scales and the readers of the movement.
 */
#include "transform/local_reorderings.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"
#include "transform/equivalent_layer_merging.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Two convolutions read the rescaling, so the test also shows that each reader is moved over to
// the slice.
TEST(LocalReorderingsTest, IndexedSliceMovesBelowItsRescaling) {
  model::LayerProto slice;
  slice.set_name("slice");
  slice.add_input_layers("in");
  // Slicing along x with size 2 turns the 4 x 4 x 8 input into 4 x 2 x 8, the region expected of
  // the slice after the swap too.
  slice.mutable_indexed_slice()->set_mode(model::DIMENSION_MODE_X);
  slice.mutable_indexed_slice()->set_in_size(2);
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 8)
                   .Add(slice)
                   .Rescaling("scale", "slice")
                   .Convolution("c1", "scale", 8)
                   .Convolution("c2", "scale", 8)
                   .Build();
  // Both references point into `graph`, which has to stay alive while the swap reads them.
  const Layer& indexed = graph->LayerByName("slice");
  const Layer& rescaling = graph->LayerByName("scale");
  ASSERT_TRUE(CanSwapIndexedSlice(indexed, rescaling));
  auto result = SwapIndexedSliceWithConsumer(*graph, indexed, rescaling);
  // Order matters here: the rescaling must precede the slice that now reads it, and the slice must
  // precede both convolutions.
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "scale", "slice", "c1", "c2"));
  EXPECT_THAT(InputNames(*result, "scale"), ElementsAre("in"));
  EXPECT_THAT(InputNames(*result, "c1"), ElementsAre("slice"));
  EXPECT_THAT(InputNames(*result, "c2"), ElementsAre("slice"));
  // The slice carries the rescaling's output type.
  EXPECT_EQ(result->LayerByName("slice").output_quantization().scale, 0.25f);
  EXPECT_EQ(result->LayerByName("slice").output_region(),
            model::DenseRegion(1, 4, 2, 8));
  // A slice read twice does not swap.
  EXPECT_FALSE(CanSwapIndexedSlice(graph->LayerByName("scale"), rescaling));
}

// in (4 x 4 x 1) duplicated along `dimension` into 4 x 4 x 8, rescaled.
std::unique_ptr<LayerGraph> DuplicateThenRescale(model::DimensionKind dimension,
                                                 std::vector<float> scales,
                                                 bool second_reader) {
  // The region is the size after duplication, so depth 1 becoming 8 is what makes this a z
  // duplicate.
  model::TensorTransformProto step;
  *step.mutable_duplicate()->mutable_region() =
      model::RegionToProto(model::DenseRegion(1, 4, 4, 8));
  step.mutable_duplicate()->add_dimensions(dimension);
  ModelSketch sketch;
  sketch.Input("in", 4, 4, 1)
      .Add(model::MakeTensorMovementLayer("move", {step}, "in"))
      .Rescaling("scale", "move", scales)
      .Convolution("conv", "scale", 8);
  // "other" reads the movement directly and would see rescaled values if the rescaling moved above
  // it.
  if (second_reader) sketch.Convolution("other", "move", 8);
  return sketch.Build();
}

// With a single scale the z duplicate is no obstacle, as each copied channel is rescaled alike.
TEST(LocalReorderingsTest, RescalingMovesAboveADuplicatingMovement) {
  auto graph = DuplicateThenRescale(model::DIMENSION_Z, {0.5f}, false);
  auto moved =
      MoveRescalingAboveTensorMovement(*graph, graph->LayerByName("scale"));
  // Must be an assertion that stops the test, since the lines below dereference the result.
  ASSERT_NE(moved, nullptr);
  EXPECT_THAT(LayerNames(*moved), ElementsAre("in", "scale", "move", "conv"));
  EXPECT_THAT(InputNames(*moved, "scale"), ElementsAre("in"));
  EXPECT_THAT(InputNames(*moved, "move"), ElementsAre("scale"));
  EXPECT_THAT(InputNames(*moved, "conv"), ElementsAre("move"));
}

// Each case breaks one condition of the move and leaves the others met, so a null result points to
// that condition.
TEST(LocalReorderingsTest, RescalingStaysWhereMovingWouldChangeResults) {
  struct Case {
    const char* what;
    std::vector<float> scales;
    bool second_reader;
  };
  // The eight scales are equal on purpose: their number blocks the move, not their values. The
  // second case uses the one scale that moves in the test above, leaving the extra reader as the
  // only obstacle.
  for (const Case& c : {Case{"per-channel scales along a duplicated z",
                             std::vector<float>(8, 0.5f), false},
                        Case{"another reader of the movement", {0.5f}, true}}) {
    auto graph =
        DuplicateThenRescale(model::DIMENSION_Z, c.scales, c.second_reader);
    // `what` is printed on failure to tell which case of the loop went wrong.
    EXPECT_EQ(
        MoveRescalingAboveTensorMovement(*graph, graph->LayerByName("scale")),
        nullptr)
        << c.what;
  }
}

// "own" feeds only "d" and dies with it, while "shared" also feeds "keep".
TEST(EquivalentLayerMergingTest, DeadProducersAreCollected) {
  auto graph =
      ModelSketch()
          .Input("in", 2, 2, 4)
          .Convolution("shared", "in", 4)
          .Convolution("own", "in", 4)
          .Vector("d", model::VectorLayerParameters::ADD, {"shared", "own"})
          .Convolution("keep", "shared", 4)
          .Build();
  // The set is seeded with the layer being removed, so that its producers can be found to have no
  // other reader.
  absl::flat_hash_set<const Layer*> removed = {&graph->LayerByName("d")};
  CollectDeadProducers(graph->LayerByName("d"), removed);
  // Names are compared without order because a hash set of pointers has no fixed iteration order.
  std::vector<std::string> names;
  for (const Layer* layer : removed) names.push_back(layer->name());
  // "shared" has another reader; "in" still feeds it.
  EXPECT_THAT(names, UnorderedElementsAre("d", "own"));
}

}  // namespace
}  // namespace korvex
