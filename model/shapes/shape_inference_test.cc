/*
 * Builds single layers by hand, infers their output from chosen input Regions and compares the
 * result, mostly as text, with an expected one. Runs, Shape and WithZ make the inputs, with layout
 * padding where a test needs it, and Infer unwraps the status. The two kinds of failure are tested
 * by different routes: error statuses are read from InferOutputShape directly, while fatal checks
 * run in death tests that expect exit code 1. Kinds driven by their parameters go into tables of
 * cases, filled first and run by one loop at the end of the test. The tests share no state, so
 * their order doesn't matter.
 */
#include "model/shapes/shape_inference.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/dimension_kind.h"
#include "model/testing/window_layers.h"
#include "support/check.h"

namespace korvex::model {
namespace {

using ::korvex::testing::BareConvolution;
using ::testing::ExitedWithCode;

// A range from runs: positive counts are valid elements, negative ones
// padding.
IndexRange Runs(std::initializer_list<int> runs, int32_t multiplier = 1) {
  // Runs are appended in order, so {6, -2} gives valid elements 0 to 5 and padding 6 to 7. The
  // multiplier repeats the whole pattern: {3, -1} with 2 covers 8 elements, three valid and one
  // padding, twice.
  IndexRange range;
  for (int run : runs) RangeAppend(&range, run < 0, run < 0 ? -run : run);
  range.multiplier = multiplier;
  return range;
}

Region Shape(int batch, int y, int x, int z) {
  return DenseRegion(batch, y, x, z);
}

// Takes the region by value, so the caller's shape stays dense and can be reused beside the padded
// one.
Region WithZ(Region region, IndexRange z) {
  region.z = z;
  return region;
}

std::string Text(const IndexRange& range) { return IndexRangeToString(range); }

// For inputs that must infer. A status that isn't ok fails the check here, so tests of a code or
// message call InferOutputShape themselves.
Region Infer(const LayerProto& layer, const std::vector<Region>& inputs) {
  absl::StatusOr<Region> out = InferOutputShape(layer, inputs);
  KORVEX_CHECK(out.ok());
  return *out;
}

TEST(ShapeInferenceTest, WindowsStripEndPadding) {
  // Of the 9 rows only the middle 7 are valid. SAME with stride 2 gives ceil(7 / 2) = 4 rows;
  // counting the padding would give ceil(9 / 2) = 5. x has no padding and gives 8 / 2 = 4.
  Region in = Shape(1, 9, 8, 4);
  in.y = Runs({-1, 7, -1});
  const Region out = Infer(BareConvolution(SAME, 2), {in});
  EXPECT_EQ(RegionToString(out), RegionToString(Shape(1, 4, 4, 16)));

  LayerProto pooling;
  pooling.set_kernel_y_dim(2);
  pooling.set_kernel_x_dim(2);
  pooling.set_y_stride(2);
  pooling.set_x_stride(2);
  pooling.mutable_pooling();
  Region padded_z = WithZ(Shape(2, 6, 6, 4), Runs({3, -1}));
  const Region pooled = Infer(pooling, {padded_z});
  EXPECT_EQ(Text(pooled.z), "{v[0:2]p[3:3]}");  // z is kept as it is.
  EXPECT_EQ(RangeSize(pooled.y), 3);

  // Padding between valid rows can't be stripped from the ends, so a window over this range is a
  // fatal check. The size is 9 again, so only the position of the padding differs from the case
  // above.
  Region fragmented = Shape(1, 9, 8, 4);
  fragmented.y = Runs({4, -1, 4});
  EXPECT_EXIT(Infer(BareConvolution(SAME, 2), {fragmented}), ExitedWithCode(1),
              "");
}

TEST(ShapeInferenceTest, NonPositiveStepsAndMissingInputsAreErrors) {
  // The input is an ordinary 8 by 8 one, which leaves the stride of 0 as the sole reason for the
  // error. The message must name the layer, here the name that BareConvolution sets.
  const absl::StatusOr<Region> zero_stride =
      InferOutputShape(BareConvolution(SAME, 0), {Shape(1, 8, 8, 4)});
  EXPECT_EQ(zero_stride.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(zero_stride.status().message(),
            "Layer conv has a stride or dilation below 1.");
  // The stride is 1 here, so the error can come only from the dilation rate.
  LayerProto dilated = BareConvolution(VALID, 1);
  dilated.mutable_convolution()->mutable_window()->set_y_dilation_rate(0);
  EXPECT_FALSE(InferOutputShape(dilated, {Shape(1, 8, 8, 4)}).ok());

  // These kinds read two inputs and get one. The rule must return a status before it touches the
  // second element of the vector.
  for (int kind : {LayerProto::kMatrixMultiply, LayerProto::kGather,
                   LayerProto::kDistance, LayerProto::kMultinomial}) {
    LayerProto layer;
    layer.set_name("two");
    switch (kind) {
      case LayerProto::kMatrixMultiply:
        layer.mutable_matrix_multiply();
        break;
      case LayerProto::kGather:
        layer.mutable_gather();
        break;
      case LayerProto::kDistance:
        layer.mutable_distance();
        break;
      // Multinomial is handled by the default branch, so a kind added to the list above needs its
      // own case or it would be tested as a multinomial.
      default:
        layer.mutable_multinomial();
    }
    const absl::StatusOr<Region> out =
        InferOutputShape(layer, {Shape(1, 1, 1, 4)});
    EXPECT_EQ(out.status().message(),
              "Layer two has fewer inputs than its kind reads.")
        << kind;
  }
}

// Takes the mode as a number: in the cases below, 1 joins along z and 4 along x.
LayerProto Concatenation(int mode) {
  LayerProto layer;
  layer.mutable_concatenation()->set_mode(
      static_cast<ConcatenationLayerParameters::ConcatenationMode>(mode));
  return layer;
}

TEST(ShapeInferenceTest, Concatenation) {
  // The padding of a stays where it is when b follows it: a fills 0 to 7 with padding at 6 and 7,
  // and b's four elements land at 8 to 11.
  const Region a = WithZ(Shape(1, 2, 2, 8), Runs({6, -2}));
  const Region b = Shape(1, 2, 2, 4);
  EXPECT_EQ(Text(Infer(Concatenation(1), {a, b}).z), "{v[0:5]p[6:7]v[8:11]}");
  // A repeated pattern, as a flattened tensor's padded pixels give, joins
  // written out.
  EXPECT_EQ(Text(Infer(Concatenation(1), {b, WithZ(b, Runs({3, -1}, 2))}).z),
            "{v[0:6]p[7:7]v[8:10]p[11:11]}");

  // Joining along x goes by position. left covers 0 to 4 and right is shifted to cover 5 to 9, so
  // together they make one run of 10.
  Region left = Shape(1, 2, 5, 4), right = Shape(1, 2, 5, 4);
  right.x = Runs({5});
  RangeShift(&right.x, 5);
  EXPECT_EQ(Text(Infer(Concatenation(4), {left, right}).x), "{v[0:9]}");
  // Now x starts at 6, which leaves position 5 covered by neither input.
  Region gap = right;
  RangeShift(&gap.x, 1);
  EXPECT_EXIT(Infer(Concatenation(4), {left, gap}), ExitedWithCode(1), "");
  // x still follows on from left, but y is shifted as well. Inputs may differ in position only
  // along the joined dimension, so this is fatal too.
  Region both = right;
  RangeShift(&both.y, 2);
  EXPECT_EXIT(Infer(Concatenation(4), {left, both}), ExitedWithCode(1), "");
}

TEST(ShapeInferenceTest, SliceZeroPaddingReshapeAndReduction) {
  // The slice takes elements 4 to 7 of a depth with 6 valid and 2 padding. Elements 4 and 5 are
  // valid, 6 and 7 are padding, and the result is counted from 0 again.
  LayerProto slice;
  slice.mutable_slice()->set_mode(DIMENSION_MODE_Z);
  slice.mutable_slice()->set_in_start(4);
  slice.mutable_slice()->set_in_size(4);
  EXPECT_EQ(Text(Infer(slice, {WithZ(Shape(1, 1, 1, 8), Runs({6, -2}))}).z),
            "{v[0:1]p[2:3]}");

  // The added zeros are real elements of the output, not layout padding: 1 + 4 + 2 = 7 valid rows.
  LayerProto zero_padding;
  zero_padding.mutable_zero_padding()->set_padding_dimension(
      ZeroPaddingLayerParameters::Y);
  zero_padding.mutable_zero_padding()->set_pre_padding(1);
  zero_padding.mutable_zero_padding()->set_post_padding(2);
  EXPECT_EQ(Text(Infer(zero_padding, {Shape(1, 4, 1, 1)}).y), "{v[0:6]}");

  LayerProto reshape;
  reshape.mutable_reshape()->set_y_out_dim(1);
  reshape.mutable_reshape()->set_x_out_dim(1);
  // -1 asks for the size that keeps the element count: 2 * 3 * 4 = 24, divided by the other sizes,
  // all 1, is 24.
  reshape.mutable_reshape()->set_z_out_dim(-1);
  reshape.mutable_reshape()->set_batch_out_dim(1);
  EXPECT_EQ(RegionToString(Infer(reshape, {Shape(1, 2, 3, 4)})),
            RegionToString(Shape(1, 1, 1, 24)));
  // With two sizes left open the element count no longer fixes either, so the rule ends in a fatal
  // check.
  reshape.mutable_reshape()->set_x_out_dim(-1);
  EXPECT_EXIT(Infer(reshape, {Shape(1, 2, 3, 4)}), ExitedWithCode(1), "");

  // The reduced dimensions shrink to 1 and the others keep their size. No output depth is set
  // here, so z becomes 1 as well.
  LayerProto reduction;
  reduction.mutable_reduction()->add_dimensions(ReductionLayerParameters::Y);
  reduction.mutable_reduction()->add_dimensions(ReductionLayerParameters::Z);
  EXPECT_EQ(RegionToString(Infer(reduction, {Shape(2, 5, 6, 7)})),
            RegionToString(Shape(2, 1, 6, 1)));
}

TEST(ShapeInferenceTest, BroadcastingKinds) {
  LayerProto vector;
  vector.set_name("v");
  vector.mutable_vector();
  // Two inputs with the same padding keep it. Against a depth of 1 the result is dense, with all 8
  // elements valid. Depths of 8 and 2 are neither equal nor 1, so they don't broadcast.
  const Region padded = WithZ(Shape(1, 1, 1, 8), Runs({6, -2}));
  EXPECT_EQ(Text(Infer(vector, {Shape(1, 1, 1, 1), padded}).z), "{v[0:7]}");
  EXPECT_EQ(Text(Infer(vector, {padded, padded}).z), "{v[0:5]p[6:7]}");
  EXPECT_EXIT(Infer(vector, {Shape(1, 1, 1, 8), Shape(1, 1, 1, 2)}),
              ExitedWithCode(1), "");

  LayerProto broadcast;
  // The broadcast dimensions count 1 batch, 2 y, 3 x, 4 z.
  broadcast.mutable_broadcast()->add_dimensions(static_cast<DimensionKind>(4));
  broadcast.mutable_broadcast()->set_z_out_dim(32);
  EXPECT_EQ(RangeSize(Infer(broadcast, {Shape(1, 1, 1, 16)}).z), 32);

  // Batch and x are each broadcast from the input that has more than 1, giving 4 and 5, while the
  // compared depth of 3 collapses to 1.
  LayerProto distance;
  distance.mutable_distance();
  EXPECT_EQ(
      RegionToString(Infer(distance, {Shape(1, 1, 5, 3), Shape(4, 1, 1, 3)})),
      RegionToString(Shape(4, 1, 5, 1)));
}

TEST(ShapeInferenceTest, Transposes) {
  // Four different sizes, so a dimension that lands in the wrong place changes the result.
  Region in = Shape(2, 3, 4, 5);
  // Output position i (batch 0 .. z 3) takes input position p[i].
  EXPECT_EQ(TransposeRegion(in, {0, 1, 2, 3}), in);
  EXPECT_EQ(TransposeRegion(in, {0, 2, 1, 3}), Shape(2, 4, 3, 5));
  EXPECT_EQ(TransposeRegion(in, {3, 1, 2, 0}), Shape(5, 3, 4, 2));
  EXPECT_EQ(TransposeRegion(in, {1, 2, 3, 0}), Shape(3, 4, 5, 2));
  // 3 appears twice and 2 is missing, so this is no permutation.
  EXPECT_EXIT(TransposeRegion(in, {3, 3, 1, 0}), ExitedWithCode(1), "");

  // A layer's permutation reads through the dimension kinds: output x takes
  // z and z takes x.
  LayerProto transpose;
  SetPermutation({0, 1, 3, 2}, transpose.mutable_transpose());
  const Region out = Infer(transpose, {in});
  EXPECT_EQ(out, Shape(2, 3, 5, 4));
  EXPECT_EQ(PermuteRegionForTranspose(transpose, out), in);
  // Swapping two dimensions is its own inverse and can't tell the two directions apart; a rotation
  // can. Applying {1, 2, 3, 0} forward once more would give (4, 5, 2, 3) instead of the input.
  LayerProto rotate;
  SetPermutation({1, 2, 3, 0}, rotate.mutable_transpose());
  EXPECT_EQ(Infer(rotate, {in}), Shape(3, 4, 5, 2));
  EXPECT_EQ(PermuteRegionForTranspose(rotate, Shape(3, 4, 5, 2)), in);

  // With no steps in the chain, the input's region comes out unchanged.
  LayerProto empty_chain;
  empty_chain.mutable_tensor_movement();
  EXPECT_EQ(Infer(empty_chain, {in}), in);

  // A branch reads no input and has no shape of its own. The invalid Region comes with an ok
  // status, or Infer would fail its check.
  LayerProto branch;
  branch.mutable_branch_op();
  EXPECT_EQ(RegionToString(Infer(branch, {})), "(INVALID)");
}

// One case per kind whose output comes from its parameters: each field
// must land in the right dimension.
TEST(ShapeInferenceTest, ParameterDrivenKinds) {
  struct Case {
    const char* what;
    LayerProto layer;
    std::vector<Region> inputs;
    Region expected;
  };
  std::vector<Case> cases;
  // Names the layer after the case, then lets fill set the parameters. Nothing is inferred until
  // the loop at the end.
  auto add = [&cases](const char* what, std::vector<Region> inputs,
                      Region expected, auto&& fill) {
    LayerProto layer;
    layer.set_name(what);
    fill(layer);
    cases.push_back({what, layer, std::move(inputs), std::move(expected)});
  };
  add("constant", {}, Shape(5, 1, 2, 4), [](LayerProto& l) {
    auto* p = l.mutable_constant();
    p->set_y_dim(1);
    p->set_x_dim(2);
    p->set_z_dim(99);  // Not the output depth.
    p->set_inferred_z_dim(4);
    p->set_batch_dim(5);
  });
  // The rows come from the sharded size, 3, and not from the whole input's 70.
  add("input shard", {}, Shape(6, 3, 5, 10), [](LayerProto& l) {
    auto* p = l.mutable_input_shard();
    p->set_batch_in_dim(6);
    p->set_sharded_y_in_dim(3);
    p->set_sharded_x_in_dim(5);
    p->set_z_out_dim(10);
    p->set_y_in_dim(70);
  });
  add("inter-die input", {}, Shape(1, 2, 3, 4), [](LayerProto& l) {
    auto* p = l.mutable_inter_die_input();
    p->set_batch_out_dim(1);
    p->set_y_out_dim(2);
    p->set_x_out_dim(3);
    p->set_z_out_dim(4);
  });
  add("scatter", {Shape(1, 1, 6, 2)}, Shape(2, 3, 4, 5), [](LayerProto& l) {
    auto* p = l.mutable_scatter_nd();
    p->set_batch_out_dim(2);
    p->set_y_out_dim(3);
    p->set_x_out_dim(4);
    p->set_z_out_dim(5);
  });
  add("fully connected", {Shape(2, 1, 1, 64)}, Shape(2, 1, 1, 10),
      [](LayerProto& l) { l.mutable_fully_connected()->set_z_out_dim(10); });
  // y and x collapse to 1 whatever the input has; only the batch of 3 carries over.
  add("ranking", {Shape(3, 4, 4, 8)}, Shape(3, 1, 1, 2),
      [](LayerProto& l) { l.mutable_ranking()->set_z_out_dim(2); });
  add("index unpool", {Shape(2, 4, 4, 8)}, Shape(2, 8, 6, 8),
      [](LayerProto& l) {
        l.mutable_index_unpool()->set_y_out_length(8);
        l.mutable_index_unpool()->set_x_out_length(6);
      });
  add("one hot", {Shape(2, 1, 7, 1)}, Shape(2, 1, 7, 5),
      [](LayerProto& l) { l.mutable_one_hot()->set_depth(5); });
  add("top k", {Shape(1, 1, 1, 9)}, Shape(1, 1, 1, 3),
      [](LayerProto& l) { l.mutable_top_k()->set_z_out_dim(3); });
  add("interpolation", {Shape(1, 4, 4, 3)}, Shape(1, 8, 6, 3),
      [](LayerProto& l) {
        l.mutable_image_interpolation()->set_y_out_dim(8);
        l.mutable_image_interpolation()->set_x_out_dim(6);
      });
  add("transposed convolution", {Shape(2, 4, 4, 3)}, Shape(2, 8, 9, 7),
      [](LayerProto& l) {
        auto* p = l.mutable_transposed_convolution();
        p->set_y_out_dim(8);
        p->set_x_out_dim(9);
        p->set_z_out_dim(7);
      });
  // Each 2 by 2 block of pixels moves into the depth: y 4 / 2 = 2, x 6 / 2 = 3 and z 3 * 2 * 2 =
  // 12. The next case is the exact inverse.
  add("space to depth", {Shape(1, 4, 6, 3)}, Shape(1, 2, 3, 12),
      [](LayerProto& l) { l.mutable_space_to_depth()->set_block_size(2); });
  add("depth to space", {Shape(1, 2, 3, 12)}, Shape(1, 4, 6, 3),
      [](LayerProto& l) { l.mutable_depth_to_space()->set_block_size(2); });
  // Padding is added before the division: y (5 + 1) / 2 = 3 and x 6 / 2 = 3. The batch grows by
  // the block's area, 1 * 2 * 2 = 4.
  add("space to batch", {Shape(1, 5, 6, 3)}, Shape(4, 3, 3, 3),
      [](LayerProto& l) {
        auto* p = l.mutable_space_to_batch();
        p->mutable_block_size()->set_y_dim(2);
        p->mutable_block_size()->set_x_dim(2);
        p->mutable_padding_amount()->set_y_after(1);
      });
  // Cropping comes after the multiplication: y 3 * 2 - 1 = 5, x 3 * 2 = 6, and the batch shrinks
  // to 4 / 4 = 1.
  add("batch to space", {Shape(4, 3, 3, 3)}, Shape(1, 5, 6, 3),
      [](LayerProto& l) {
        auto* p = l.mutable_batch_to_space();
        p->mutable_block_size()->set_y_dim(2);
        p->mutable_block_size()->set_x_dim(2);
        p->mutable_crop_amount()->set_y_before(1);
      });
  // The left z and the right x, both 4, are summed away. The output takes x from the left input
  // and z from the right one.
  add("matrix multiply", {Shape(1, 2, 3, 4), Shape(1, 2, 4, 5)},
      Shape(1, 2, 3, 5), [](LayerProto& l) { l.mutable_matrix_multiply(); });
  // With the right side transposed, its z of 4 is the one that must match, and its x of 6 becomes
  // the output depth.
  add("matrix multiply transposed", {Shape(1, 2, 3, 4), Shape(1, 2, 6, 4)},
      Shape(1, 2, 3, 6), [](LayerProto& l) {
        l.mutable_matrix_multiply()->set_transpose_rhs(true);
      });
  // Axis 2 is y, counting from batch as 1. The 3 elements of the first input replace the y of 5 in
  // the second; its other dimensions are kept.
  add("gather", {Shape(1, 1, 1, 3), Shape(2, 5, 6, 8)}, Shape(2, 3, 6, 8),
      [](LayerProto& l) { l.mutable_gather()->set_axis(2); });
  add("dynamic slice", {Shape(1, 4, 4, 8)}, Shape(1, 4, 2, 8),
      [](LayerProto& l) {
        l.mutable_dynamic_slice()->set_mode(DIMENSION_MODE_X);
        l.mutable_dynamic_slice()->set_slice_size(2);
      });
  add("sfc", {Shape(3, 1, 1, 16)}, Shape(3, 1, 1, 4),
      [](LayerProto& l) { l.mutable_sfc()->set_z_out_dim(4); });
  for (const Case& c : cases) {
    absl::StatusOr<Region> out = InferOutputShape(c.layer, c.inputs);
    // An error status stops the test, since there would be no Region to read; a wrong shape is
    // reported and the loop goes on.
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.status();
    EXPECT_EQ(RegionToString(*out), RegionToString(c.expected)) << c.what;
  }
}

// Each case reads its fields along one axis while the other axis holds a
// different value: an exchanged axis or field changes the shape.
TEST(ShapeInferenceTest, AxesReadTheirOwnFields) {
  struct Case {
    const char* what;
    LayerProto layer;
    std::vector<Region> inputs;
    Region expected;
  };
  std::vector<Case> cases;
  // A fill that assigns a whole layer also replaces the name set here, so failures are labelled
  // with what and not with the layer's name.
  auto add = [&cases](const char* what, std::vector<Region> inputs,
                      Region expected, auto&& fill) {
    LayerProto layer;
    layer.set_name(what);
    fill(layer);
    cases.push_back({what, layer, std::move(inputs), std::move(expected)});
  };
  add("reduction over x to a set depth", {Shape(2, 5, 6, 7)}, Shape(2, 5, 1, 3),
      [](LayerProto& l) {
        l.mutable_reduction()->add_dimensions(ReductionLayerParameters::X);
        l.mutable_reduction()->set_z_out_dim(3);
      });
  // x is padded to 2 + 6 = 8 and gives 4, while y stays at 4 / 2 = 2. Padding applied to y instead
  // would give 3 and 3.
  add("space to batch padded along x", {Shape(1, 4, 6, 3)}, Shape(4, 2, 4, 3),
      [](LayerProto& l) {
        auto* p = l.mutable_space_to_batch();
        p->mutable_block_size()->set_y_dim(2);
        p->mutable_block_size()->set_x_dim(2);
        p->mutable_padding_amount()->set_x_before(2);
      });
  add("broadcast of y and x", {Shape(1, 1, 1, 3)}, Shape(1, 4, 6, 3),
      [](LayerProto& l) {
        auto* p = l.mutable_broadcast();
        p->add_dimensions(static_cast<DimensionKind>(2));
        p->add_dimensions(static_cast<DimensionKind>(3));
        p->set_y_out_dim(4);
        p->set_x_out_dim(6);
      });
  // The kernel is 3 wide. Along y, 9 - 3 + 1 = 7; along x, dilation 2 spreads it over 5 elements,
  // so 9 - 5 + 1 = 5.
  add("convolution dilated along x", {Shape(1, 9, 9, 4)}, Shape(1, 7, 5, 16),
      [](LayerProto& l) {
        l = BareConvolution(VALID, 1);
        l.mutable_convolution()->mutable_window()->set_x_dilation_rate(2);
      });
  // Two columns are added before x only: 8 + 2 - 3 + 1 = 8, against 8 - 3 + 1 = 6 rows.
  add("convolution padded before x", {Shape(1, 8, 8, 4)}, Shape(1, 6, 8, 16),
      [](LayerProto& l) {
        l = BareConvolution(CUSTOM, 1);
        l.mutable_convolution()
            ->mutable_window()
            ->mutable_custom_padding()
            ->set_x_before(2);
      });
  // The depth of the volume is carried in the batch dimension, so a w stride of 2 turns 6 into 3.
  // Kernels and strides of 1 leave y and x alone.
  add("3-D convolution striding its depth", {Shape(6, 3, 3, 2)},
      Shape(3, 3, 3, 4), [](LayerProto& l) {
        l.set_w_stride(2);
        l.set_kernel_y_dim(1);
        l.set_kernel_x_dim(1);
        l.set_y_stride(1);
        l.set_x_stride(1);
        l.mutable_convolution_3d()->set_z_out_dim(4);
      });
  // 24 elements divided by 1 * 2 * 3 leave 4 for x.
  add("reshape inferring x", {Shape(1, 2, 3, 4)}, Shape(1, 2, 4, 3),
      [](LayerProto& l) {
        auto* p = l.mutable_reshape();
        p->set_y_out_dim(2);
        p->set_x_out_dim(-1);
        p->set_z_out_dim(3);
        p->set_batch_out_dim(1);
      });
  add("flat output", {Shape(1, 2, 2, 16)}, Shape(1, 2, 2, 12),
      [](LayerProto& l) { l = MakeOutputLayer("o", 12, "in"); });
  for (const Case& c : cases) {
    absl::StatusOr<Region> out = InferOutputShape(c.layer, c.inputs);
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.status();
    EXPECT_EQ(RegionToString(*out), RegionToString(c.expected)) << c.what;
  }
}

TEST(ShapeInferenceTest, PaddedDepthsScaleAndJoin) {
  const Region padded = WithZ(Shape(1, 4, 4, 4), Runs({3, -1}));
  // The multiplier scales each run: 3 valid and 1 padding become 6 and 2. Repeating the pattern
  // instead would put padding in the middle.
  LayerProto depthwise = BareConvolution(SAME, 1);
  depthwise.mutable_depthwise_convolution()->set_depth_multiplier(2);
  EXPECT_EQ(Text(Infer(depthwise, {padded}).z), "{v[0:5]p[6:7]}");

  LayerProto interleave;
  interleave.mutable_interleave()->set_mode(InterleaveLayerParameters::Z);
  // Unpadded inputs join end to end; padded ones interleave element by
  // element, so each element becomes one per input.
  EXPECT_EQ(Text(Infer(interleave, {Shape(1, 1, 1, 4), Shape(1, 1, 1, 3)}).z),
            "{v[0:6]}");
  // Three inputs triple each run, so 3 valid and 1 padding become 9 and 3, with the padding still
  // at the end.
  EXPECT_EQ(Text(Infer(interleave, {padded, padded, padded}).z),
            "{v[0:8]p[9:11]}");
  // Sizes may drop by one in all.
  EXPECT_EXIT(Infer(interleave, {Shape(1, 1, 1, 4), Shape(1, 1, 1, 2)}),
              ExitedWithCode(1), "");

  // A broadcast dimension is dense whichever input is the larger.
  LayerProto vector;
  vector.set_name("v");
  vector.mutable_vector();
  EXPECT_EQ(Text(Infer(vector, {padded, Shape(1, 4, 4, 1)}).z), "{v[0:3]}");

  // A slice of 5 can't come out of an x of 4.
  LayerProto slice;
  slice.mutable_dynamic_slice()->set_mode(DIMENSION_MODE_X);
  slice.mutable_dynamic_slice()->set_slice_size(5);
  EXPECT_EXIT(Infer(slice, {Shape(1, 8, 4, 8)}), ExitedWithCode(1), "");
}

// A shard writes its rows of the whole output, at the depth the whole output
// has, not its input's.
TEST(ShapeInferenceTest, OutputShardTakesTheOutputsDepth) {
  // The whole output has 12 rows and a depth of 10. The shard writes 6 rows starting at row 6, so
  // it keeps the input's 6 rows but takes 10 as its depth, not the input's 16.
  const LayerProto whole = MakeOutputLayerFromExtents("o", 2, 12, 5, 10, "x");
  const Region in = WithZ(Shape(2, 6, 5, 16), Runs({13, -3}));
  EXPECT_EQ(
      RegionToString(Infer(
          MakeOutputShardLayerFromOutput("s", whole, 12, 6, 6, "x"), {in})),
      RegionToString(Shape(2, 6, 5, 10)));
  // A flat output of 12 elements.
  EXPECT_EQ(RegionToString(
                Infer(MakeOutputShardLayerFromOutput(
                          "s", MakeOutputLayer("o", 12, "x"), 12, 0, 6, "x"),
                      {in})),
            RegionToString(Shape(2, 6, 5, 12)));

  // Rows other than the input's, rows beyond the whole output, and a depth
  // the input does not hold.
  for (const LayerProto& bad :
       {MakeOutputShardLayerFromOutput("s", whole, 12, 0, 4, "x"),
        MakeOutputShardLayerFromOutput("s", whole, 12, 7, 6, "x"),
        MakeOutputShardLayerFromOutput(
            "s", MakeOutputLayerFromExtents("o", 2, 12, 5, 17, "x"), 12, 6, 6,
            "x")}) {
    // The pattern is matched against what the process prints before it exits, so an exit with code
    // 1 alone isn't enough to pass.
    EXPECT_EXIT(Infer(bad, {in}), ExitedWithCode(1), "^Internal error");
  }
}

}  // namespace
}  // namespace korvex::model
