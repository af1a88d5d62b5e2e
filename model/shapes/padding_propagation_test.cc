/*
 * Checks the backward rules one layer kind at a time with small shapes whose needed input can be
 * worked out by hand. Shape() and With() build an output and a wanted part of it,
 * PaddingRegionsForInputs is called, and Hull() reads back one dimension of the answer. Individual
 * tests cover windows, joins, slices and movements, while the last one runs a table of cases that
 * compare whole regions. Contract violations are expected to exit the process with code 1.
 */
#include "model/shapes/padding_propagation.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/shapes/dimension_kind.h"
#include "model/testing/window_layers.h"

namespace korvex::model {
namespace {

using ::korvex::testing::BareConvolution;
using ::testing::ExitedWithCode;

Region Shape(int batch, int y, int x, int z) {
  return DenseRegion(batch, y, x, z);
}

// Takes the region by value, so one shape can serve as the output and, narrowed, as the wanted
// part.
Region With(Region region, int dimension, Interval interval) {
  region.SetDimension(dimension, interval);
  return region;
}

// Numbers for SetDimension() and range(). They run opposite to the argument order of Shape(),
// which is batch, y, x, z.
constexpr int kZ = 0, kX = 1, kY = 2;

Interval Hull(const Region& region, int dimension) {
  return RangeHullInterval(region.range(dimension));
}

TEST(PaddingPropagationTest, WindowsReachIntoThePadding) {
  const Region in = Shape(1, 8, 8, 4);
  const Region out = Shape(1, 8, 8, 16);
  struct Case {
    Interval wanted_y, needed_y;
  };
  // Each half of the output needs one row more on either side. For the first half that is row -1,
  // for the second row 8, and both lie outside the input's [0:7], so they are padding.
  for (const Case& c : {Case{{0, 3}, {-1, 4}}, Case{{4, 7}, {3, 8}}}) {
    const std::vector<Region> needed = PaddingRegionsForInputs(
        BareConvolution(SAME, 1), {in}, out, With(out, kY, c.wanted_y));
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_EQ(Hull(needed[0], kY), c.needed_y);
    EXPECT_EQ(Hull(needed[0], kZ), (Interval{0, 3}));  // All input channels.
  }
  // Without padding, the windows for rows 0 to 3 start at 0, 2, 4 and 6, and the last one ends at
  // 8, so the full input is needed and nothing beyond it.
  const std::vector<Region> valid = PaddingRegionsForInputs(
      BareConvolution(VALID, 2), {Shape(1, 9, 9, 4)}, Shape(1, 4, 4, 16),
      With(Shape(1, 4, 4, 16), kY, {0, 3}));
  EXPECT_EQ(Hull(valid[0], kY), (Interval{0, 8}));

  LayerProto depthwise = BareConvolution(VALID, 1);
  // Choosing another member of the parameter oneof replaces the convolution, which turns the layer
  // into a depthwise one.
  depthwise.mutable_depthwise_convolution()->set_depth_multiplier(2);
  const Region dw_out = Shape(1, 6, 6, 8);
  EXPECT_EQ(Hull(PaddingRegionsForInputs(depthwise, {Shape(1, 8, 8, 4)}, dw_out,
                                         With(dw_out, kZ, {4, 7}))[0],
                 kZ),
            (Interval{2, 3}));
  // Channels 3 to 6 split the pairs that multiplier 2 produces, and half a pair has no input
  // range.
  EXPECT_EXIT(PaddingRegionsForInputs(depthwise, {Shape(1, 8, 8, 4)}, dw_out,
                                      With(dw_out, kZ, {3, 6})),
              ExitedWithCode(1), "");
}

TEST(PaddingPropagationTest, EachAxisKeepsItsOwnStepsAndSizes) {
  // A 3 x 5 window at strides 2 and 1.
  LayerProto conv = BareConvolution(VALID, 1);
  // Different sizes and strides per axis make a mix-up of y and x visible, which a square window
  // would hide.
  conv.set_kernel_x_dim(5);
  conv.set_y_stride(2);
  const Region out = Shape(1, 4, 5, 16);
  const Region window =
      PaddingRegionsForInputs(conv, {Shape(1, 9, 9, 4)}, out,
                              With(With(out, kY, {1, 2}), kX, {0, 1}))[0];
  // Rows 1 and 2 start at 2 and 4, and the last window covers 4 to 6. Along x the windows start at
  // 0 and 1 and are 5 wide, so they end at 5.
  EXPECT_EQ(Hull(window, kY), (Interval{2, 6}));
  EXPECT_EQ(Hull(window, kX), (Interval{0, 5}));

  // A transposed right-hand side is read along its x by the wanted depth.
  LayerProto matmul;
  matmul.mutable_matrix_multiply()->set_transpose_rhs(true);
  const Region product = Shape(1, 2, 3, 6);
  const std::vector<Region> operands = PaddingRegionsForInputs(
      matmul, {Shape(1, 2, 3, 4), Shape(1, 2, 6, 4)}, product,
      With(With(product, kX, {1, 2}), kZ, {2, 4}));
  ASSERT_EQ(operands.size(), 2u);
  // The wanted z [2:4] shows up as x of the second operand, and its z stays whole. The wanted x
  // [1:2] concerns the first operand only.
  EXPECT_EQ(Hull(operands[1], kX), (Interval{2, 4}));
  EXPECT_EQ(Hull(operands[1], kZ), (Interval{0, 3}));

  // Reducing x needs all of x, and only the wanted rows.
  LayerProto reduction;
  reduction.mutable_reduction()->add_dimensions(ReductionLayerParameters::X);
  const Region reduced = Shape(1, 4, 1, 3);
  const Region rows = PaddingRegionsForInputs(
      reduction, {Shape(1, 4, 5, 3)}, reduced, With(reduced, kY, {1, 2}))[0];
  EXPECT_EQ(Hull(rows, kY), (Interval{1, 2}));
  EXPECT_EQ(Hull(rows, kX), (Interval{0, 4}));

  // Space to batch padded along x only.
  LayerProto to_batch;
  auto* p = to_batch.mutable_space_to_batch();
  p->mutable_block_size()->set_y_dim(2);
  p->mutable_block_size()->set_x_dim(2);
  p->mutable_padding_amount()->set_x_before(2);
  const Region batched = Shape(4, 2, 4, 3);
  const Region source = PaddingRegionsForInputs(to_batch, {Shape(1, 4, 6, 3)},
                                                batched, batched)[0];
  // Batch 4 / (2 * 2) = 1, y 2 * 2 = 4 and x 2 * 4 - 2 = 6. Padding one axis alone shows that each
  // axis subtracts its own amounts.
  EXPECT_EQ(RegionShapeToString(source), "[1][4][6][3]");
}

TEST(PaddingPropagationTest, JoinsAndSlices) {
  LayerProto concat;
  concat.mutable_concatenation()->set_mode(ConcatenationLayerParameters::Z);
  const Region out = Shape(1, 1, 1, 10);
  // The wanted run crosses the seam at 4, so both inputs contribute, each in its own coordinates.
  const std::vector<Region> parts =
      PaddingRegionsForInputs(concat, {Shape(1, 1, 1, 4), Shape(1, 1, 1, 6)},
                              out, With(out, kZ, {2, 7}));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(Hull(parts[0], kZ), (Interval{2, 3}));
  EXPECT_EQ(Hull(parts[1], kZ), (Interval{0, 3}));

  LayerProto interleave;
  interleave.mutable_interleave();
  // The rule takes the number of lanes from these names, so there must be as many as there are
  // input regions.
  for (int i = 0; i < 3; ++i) interleave.add_input_layers("in");
  const Region interleaved = Shape(1, 1, 1, 9);
  const std::vector<Region> lanes = PaddingRegionsForInputs(
      interleave, {Shape(1, 1, 1, 3), Shape(1, 1, 1, 3), Shape(1, 1, 1, 3)},
      interleaved, With(interleaved, kZ, {1, 7}));
  ASSERT_EQ(lanes.size(), 3u);
  // Lane 0 holds output positions 0, 3 and 6, of which [1:7] takes 3 and 6, its elements 1 and 2.
  EXPECT_EQ(Hull(lanes[0], kZ), (Interval{1, 2}));
  EXPECT_EQ(Hull(lanes[1], kZ), (Interval{0, 2}));
  // Lane 2 holds 2, 5 and 8; position 8 is not wanted, so its element 2 is left out.
  EXPECT_EQ(Hull(lanes[2], kZ), (Interval{0, 1}));

  LayerProto slice;
  slice.mutable_slice()->set_mode(DIMENSION_MODE_Y);
  slice.mutable_slice()->set_in_start(4);
  slice.mutable_slice()->set_in_size(4);
  // The output is made longer than the slice's size of 4 on purpose. The part [0:4] then passes
  // the general containment check, and the exit below comes from the slice's own bound.
  const Region sliced = Shape(1, 8, 1, 1);
  EXPECT_EQ(Hull(PaddingRegionsForInputs(slice, {Shape(1, 12, 1, 1)}, sliced,
                                         With(sliced, kY, {0, 3}))[0],
                 kY),
            (Interval{4, 7}));
  EXPECT_EXIT(PaddingRegionsForInputs(slice, {Shape(1, 12, 1, 1)}, sliced,
                                      With(sliced, kY, {0, 4})),
              ExitedWithCode(1), "");

  LayerProto zero_padding;
  zero_padding.mutable_zero_padding()->set_padding_dimension(
      ZeroPaddingLayerParameters::X);
  zero_padding.mutable_zero_padding()->set_pre_padding(1);
  zero_padding.mutable_zero_padding()->set_post_padding(2);
  // The 11 positions are 1 zero, 8 input elements and 2 zeros.
  const Region padded = Shape(1, 1, 11, 1);
  EXPECT_EQ(Hull(PaddingRegionsForInputs(zero_padding, {Shape(1, 1, 8, 1)},
                                         padded, With(padded, kX, {0, 10}))[0],
                 kX),
            (Interval{0, 7}));
  // A wanted part that lies in the added zeros needs nothing of the input.
  const Region in_padding = PaddingRegionsForInputs(
      zero_padding, {Shape(1, 1, 8, 1)}, padded, With(padded, kX, {0, 0}))[0];
  // An empty range is recognised by its size, not by particular ends, so the test does not fix
  // what those ends are.
  EXPECT_LE(RangeSize(in_padding.x), 0);
}

TEST(PaddingPropagationTest, WholeLayersBroadcastsAndMovements) {
  LayerProto classifier;
  classifier.mutable_classifier();
  const Region out = Shape(1, 1, 1, 10);
  EXPECT_EQ(PaddingRegionsForInputs(classifier, {out}, out, out),
            std::vector<Region>{out});
  // Half of the classes cannot be asked for on their own.
  EXPECT_EXIT(
      PaddingRegionsForInputs(classifier, {out}, out, With(out, kZ, {0, 4})),
      ExitedWithCode(1), "");

  // The y bound takes one element more than the broadcast extent.
  LayerProto broadcast;
  broadcast.mutable_broadcast()->set_y_out_dim(4);
  broadcast.mutable_broadcast()->set_x_out_dim(1);
  broadcast.mutable_broadcast()->set_z_out_dim(1);
  // Wider than the broadcast extent of 4, so that the parts [0:4] and [0:5] both lie inside the
  // output and the difference between them comes from the broadcast bound.
  const Region wide = Shape(1, 6, 1, 1);
  EXPECT_EQ(PaddingRegionsForInputs(broadcast, {Shape(1, 1, 1, 1)}, wide,
                                    With(wide, kY, {0, 4}))[0],
            Shape(1, 1, 1, 1));
  EXPECT_EXIT(PaddingRegionsForInputs(broadcast, {Shape(1, 1, 1, 1)}, wide,
                                      With(wide, kY, {0, 5})),
              ExitedWithCode(1), "");

  LayerProto movement;
  // Two steps, walked from the last one back: the duplicate shrinks x [3:6] to [3:3], then the
  // identity passes that on.
  movement.mutable_tensor_movement()->add_transforms()->mutable_identity();
  movement.mutable_tensor_movement()
      ->add_transforms()
      ->mutable_duplicate()
      ->add_dimensions(DIMENSION_X);
  const Region moved = Shape(1, 1, 8, 4);
  EXPECT_EQ(Hull(PaddingRegionsForInputs(movement, {Shape(1, 1, 1, 4)}, moved,
                                         With(moved, kX, {3, 6}))[0],
                 kX),
            (Interval{3, 3}));
  LayerProto empty_chain;
  // Merely accessing the member selects the layer kind, with no steps in it.
  empty_chain.mutable_tensor_movement();
  EXPECT_EQ(PaddingRegionsForInputs(empty_chain, {moved}, moved, moved),
            std::vector<Region>{moved});

  LayerProto transpose;
  // Swaps y and x, so the 2 x 4 input becomes a 4 x 2 output.
  SetPermutation({0, 2, 1, 3}, transpose.mutable_transpose());
  const Region transposed = Shape(1, 4, 2, 3);
  const std::vector<Region> source = PaddingRegionsForInputs(
      transpose, {Shape(1, 2, 4, 3)}, transposed, With(transposed, kY, {1, 1}));
  // Input x 1 of both rows: the box of the offsets between them.
  EXPECT_EQ(Hull(source[0], kY), (Interval{0, 1}));
  // With 3 elements per position and 12 per row, x 1 of the two rows lies at offsets 3 to 5 and 15
  // to 17. The run from 3 to 17 touches both rows, so x widens to its full extent.
  EXPECT_EQ(Hull(source[0], kX), (Interval{0, 3}));
  const std::vector<Region> row = PaddingRegionsForInputs(
      transpose, {Shape(1, 2, 4, 3)}, transposed, With(transposed, kX, {1, 1}));
  // Output x 1 is input row 1, offsets 12 to 23. That run is exactly one row, so nothing extra is
  // taken in.
  EXPECT_EQ(row[0], With(Shape(1, 2, 4, 3), kY, {1, 1}));

  LayerProto unknown;
  // The whole output is wanted, so the earlier checks pass and the exit comes from the switch
  // having no case for this kind.
  unknown.mutable_reverse();
  EXPECT_EXIT(PaddingRegionsForInputs(unknown, {out}, out, out),
              ExitedWithCode(1), "");
}

// Kinds whose needed input follows from the wanted part and parameters.
TEST(PaddingPropagationTest, ParameterDrivenKinds) {
  struct Case {
    const char* what;
    LayerProto layer;
    std::vector<Region> inputs;
    // Each case compares every dimension of the answer, so ranges that should stay untouched are
    // checked as well.
    Region output, wanted;
    std::vector<Region> expected;
  };
  std::vector<Case> cases;
  // Each `fill` is a different lambda type, hence the generic parameter; it sets up the layer
  // before the case is stored.
  auto add = [&cases](const char* what, std::vector<Region> inputs,
                      Region output, Region wanted,
                      std::vector<Region> expected, auto&& fill) {
    LayerProto layer;
    fill(layer);
    cases.push_back({what, layer, std::move(inputs), std::move(output),
                     std::move(wanted), std::move(expected)});
  };
  const Region fc_out = Shape(2, 1, 1, 10);
  // Five of ten outputs are wanted, yet all 64 input channels are needed, for both batch entries.
  add("fully connected", {Shape(2, 1, 1, 64)}, fc_out, With(fc_out, kZ, {0, 4}),
      {Shape(2, 1, 1, 64)}, [](LayerProto& l) { l.mutable_fully_connected(); });
  const Region s2d_out = Shape(1, 2, 3, 12);
  // Output row 1 comes from input rows 2 and 3, and 12 channels shrink to 12 / (2 * 2) = 3.
  add("space to depth", {Shape(1, 4, 6, 3)}, s2d_out, With(s2d_out, kY, {1, 1}),
      {RegionFromIntervals({0, 0}, {2, 3}, {0, 5}, {0, 2})},
      [](LayerProto& l) { l.mutable_space_to_depth()->set_block_size(2); });
  const Region reduced = Shape(1, 1, 5, 1);
  // Two reduced dimensions open up to the input's full y and z, and x keeps the wanted [1:2].
  add("reduction", {Shape(1, 4, 5, 8)}, reduced, With(reduced, kX, {1, 2}),
      {RegionFromIntervals({0, 0}, {0, 3}, {1, 2}, {0, 7})}, [](LayerProto& l) {
        l.mutable_reduction()->add_dimensions(ReductionLayerParameters::Y);
        l.mutable_reduction()->add_dimensions(ReductionLayerParameters::Z);
      });
  const Region product = Shape(1, 2, 3, 5);
  // Without transposition the wanted columns stay in z of the right operand, and its x, the summed
  // dimension, is needed in full.
  add("matrix multiply", {Shape(1, 2, 3, 4), Shape(1, 2, 4, 5)}, product,
      With(product, kZ, {1, 2}),
      {Shape(1, 2, 3, 4), RegionFromIntervals({0, 0}, {0, 1}, {0, 3}, {1, 2})},
      [](LayerProto& l) { l.mutable_matrix_multiply(); });
  const Region shard = Shape(1, 4, 4, 8);
  // No inputs are passed, since the answer follows from the layer's parameters; the wanted depth
  // of 8 is cut to the 3 channels of the shard's input.
  add("input shard", {}, shard, shard, {Shape(1, 4, 4, 3)}, [](LayerProto& l) {
    l.mutable_input_shard()->set_y_in_dim(4);
    l.mutable_input_shard()->set_x_in_dim(4);
    l.mutable_input_shard()->set_z_in_dim(3);
  });
  const Region distance = Shape(4, 1, 5, 1);
  // The output pairs 4 batch entries of the second input with 5 x positions of the first.
  // Narrowing x therefore narrows only the first input.
  add("distance", {Shape(1, 1, 5, 3), Shape(4, 1, 1, 3)}, distance,
      With(distance, kX, {2, 3}),
      {RegionFromIntervals({0, 0}, {0, 0}, {2, 3}, {0, 2}), Shape(4, 1, 1, 3)},
      [](LayerProto& l) { l.mutable_distance(); });
  const Region ranked = Shape(2, 1, 1, 3);
  // Even a single wanted result needs the whole input.
  add("ranking", {Shape(2, 4, 4, 8)}, ranked, With(ranked, kZ, {0, 0}),
      {Shape(2, 4, 4, 8)}, [](LayerProto& l) { l.mutable_ranking(); });
  const Region selected = Shape(1, 2, 2, 2);
  // One wanted channel is asked of the three inputs alike.
  add("select", {selected, selected, selected}, selected,
      With(selected, kZ, {1, 1}),
      std::vector<Region>(3, With(selected, kZ, {1, 1})),
      [](LayerProto& l) { l.mutable_select(); });
  for (const Case& c : cases) {
    // The label is printed on failure, as the loop would otherwise not show which case broke.
    EXPECT_EQ(PaddingRegionsForInputs(c.layer, c.inputs, c.output, c.wanted),
              c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace korvex::model
