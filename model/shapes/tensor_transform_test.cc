/*
 * Checks the region each movement step produces and how padding patterns move between shapes,
 * comparing whole regions or their printed ranges. DenseRegion takes its extents as batch, y, x,
 * z, and RangeAppend with true adds padding to a range. Broken rules are expected to exit with
 * code 1; EXPECT_EXIT runs such a call in a child process, so the test goes on afterwards.
 */
#include "model/shapes/tensor_transform.h"

#include "gtest/gtest.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

// z {v[0:2]p[3:3]}, x 4, y 1, batch 1: 12 valid elements of 16.
Region PaddedInput() {
  Region in = DenseRegion(1, 1, 4, 3);
  RangeAppend(&in.z, true, 1);
  return in;
}

TEST(TensorTransformTest, TransferPaddingElements) {
  std::optional<Region> repeated =
      TransferPaddingElements(PaddedInput(), DenseRegion(1, 1, 1, 12));
  ASSERT_TRUE(repeated.has_value());
  // The target z of 12 holds four periods of 3 valid elements, so the pattern repeats four times.
  EXPECT_EQ(IndexRangeToString(repeated->z), "{v[0:2]p[3:3]}x4");
  EXPECT_EQ(RangeSize(repeated->x), 1);

  std::optional<Region> twice =
      TransferPaddingElements(PaddedInput(), DenseRegion(1, 1, 2, 6));
  ASSERT_TRUE(twice.has_value());
  // A z of 6 holds two periods, and the x of 2 needs no padding of its own: 2 * 8 is again 16
  // elements in all.
  EXPECT_EQ(IndexRangeToString(twice->z), "{v[0:2]p[3:3]}x2");
  EXPECT_EQ(IndexRangeToString(twice->x), "{v[0:1]}");

  // The valid counts agree at 12, but a z of 4 is no multiple of the 3 valid elements in a period,
  // so the result is empty rather than fatal.
  EXPECT_FALSE(TransferPaddingElements(PaddedInput(), DenseRegion(1, 1, 3, 4))
                   .has_value());

  const Region plain_target = DenseRegion(2, 3, 1, 4);
  EXPECT_EQ(TransferPaddingElements(DenseRegion(1, 1, 4, 6), plain_target),
            std::optional<Region>(plain_target));
  // Without padding only the counts matter: 24 elements do not fill 25.
  EXPECT_EXIT(TransferPaddingElements(DenseRegion(1, 1, 4, 6),
                                      DenseRegion(1, 1, 1, 25)),
              ExitedWithCode(1), "");

  // Padding in y has stride z * x = 12; no output dimension has it.
  Region padded_y = DenseRegion(1, 2, 4, 3);
  RangeAppend(&padded_y.y, true, 1);
  // The output strides are 1 for z, 3 for x and 24 for y, so the padding with stride 12 stays
  // unplaced and the final check exits.
  EXPECT_EXIT(TransferPaddingElements(padded_y, DenseRegion(1, 1, 8, 3)),
              ExitedWithCode(1), "");
}

TEST(TensorTransformTest, PaddingInTwoDimensionsAndBatchSteps) {
  // z {v3 p1} and x {v2 p1}: x's padding has stride 4, the padded size of z,
  // so it moves into the output x only when the stride counts z's padding.
  Region in = DenseRegion(1, 1, 2, 3);
  RangeAppend(&in.z, true, 1);
  RangeAppend(&in.x, true, 1);
  // Both sizes are 4 * 3 = 12, so the periods are measured with padding: 4 for z and 3 for x, each
  // fitting its output extent once.
  std::optional<Region> moved =
      TransferPaddingElements(in, DenseRegion(1, 1, 3, 4));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(IndexRangeToString(moved->z), "{v[0:2]p[3:3]}");
  EXPECT_EQ(IndexRangeToString(moved->x), "{v[0:1]p[2:2]}");

  // An intra-block reshape folds batch 2 into z.
  TensorTransformProto ib;
  *ib.mutable_ib_reshape()->mutable_source_region() =
      RegionToProto(DenseRegion(2, 1, 1, 8));
  *ib.mutable_ib_reshape()->mutable_target_region() =
      RegionToProto(DenseRegion(1, 1, 1, 16));
  // Batch is divided by 2 / 1 and z is scaled by 16 / 8.
  EXPECT_EQ(ApplyTensorTransform(ib, DenseRegion(2, 1, 1, 8)),
            DenseRegion(1, 1, 1, 16));

  // Unpadding keeps the valid elements of the padded shape.
  TensorTransformProto unpad;
  Region padded = DenseRegion(1, 2, 2, 6);
  RangeAppend(&padded.z, true, 2);
  *unpad.mutable_unpad()->mutable_region() = RegionToProto(padded);
  // The input is dense with z 8; the split into 6 valid and 2 padding elements comes from the step
  // alone.
  EXPECT_EQ(ApplyTensorTransform(unpad, DenseRegion(1, 2, 2, 8)),
            DenseRegion(1, 2, 2, 6));
}

TEST(TensorTransformTest, Steps) {
  const Region in = DenseRegion(1, 2, 2, 8);

  TensorTransformProto ib;
  *ib.mutable_ib_reshape()->mutable_source_region() =
      RegionToProto(DenseRegion(1, 2, 2, 8));
  *ib.mutable_ib_reshape()->mutable_target_region() =
      RegionToProto(DenseRegion(1, 1, 1, 32));
  // y and x are each divided by 2 and z is scaled by 32 / 8 = 4, so the 32 elements are kept.
  EXPECT_EQ(ApplyTensorTransform(ib, in), DenseRegion(1, 1, 1, 32));

  TensorTransformProto permute;
  SetPermutation({0, 1, 2, 3}, permute.mutable_permute());
  EXPECT_EQ(ApplyTensorTransform(permute, DenseRegion(1, 2, 3, 4)),
            DenseRegion(1, 2, 3, 4));
  // Swaps batch and z. A swap is its own inverse, so it cannot show the direction of the mapping;
  // the rotation below does.
  SetPermutation({3, 1, 2, 0}, permute.mutable_permute());
  EXPECT_EQ(ApplyTensorTransform(permute, DenseRegion(1, 2, 3, 4)),
            DenseRegion(4, 2, 3, 1));
  // A rotation is no swap: output position i takes input position p[i], as
  // a TRANSPOSE layer of the same list does.
  SetPermutation({1, 2, 3, 0}, permute.mutable_permute());
  EXPECT_EQ(ApplyTensorTransform(permute, DenseRegion(2, 3, 4, 5)),
            DenseRegion(3, 4, 5, 2));

  TensorTransformProto shift;
  SetDimensionArray({0, 1, 0, 8}, shift.mutable_shift()->mutable_offsets());
  const Region shifted = ApplyTensorTransform(shift, in);
  // y covered 0..1 and z covered 0..7 before the offsets of 1 and 8.
  EXPECT_EQ(RangeHullInterval(shifted.y), (Interval{1, 2}));
  EXPECT_EQ(RangeHullInterval(shifted.z), (Interval{8, 15}));

  TensorTransformProto slice;
  *slice.mutable_slice()->mutable_region() =
      RegionToProto(RegionFromIntervals({0, 0}, {1, 1}, {0, 1}, {4, 7}));
  // The slice covers z 4..7, and equals a dense region only because the result is moved back to
  // the origin.
  EXPECT_EQ(ApplyTensorTransform(slice, in), DenseRegion(1, 1, 2, 4));

  TensorTransformProto pad;
  // z becomes 4 valid, 2 padding and 4 more valid elements; padding between valid runs is not
  // accepted by a pad step.
  Region middle = DenseRegion(1, 2, 2, 4);
  RangeAppend(&middle.z, true, 2);
  RangeAppend(&middle.z, false, 4);
  *pad.mutable_pad()->mutable_region() = RegionToProto(middle);
  EXPECT_EXIT(ApplyTensorTransform(pad, in), ExitedWithCode(1), "");

  TensorTransformProto unpad;
  *unpad.mutable_unpad()->mutable_region() =
      RegionToProto(DenseRegion(1, 2, 2, 9));
  // The step names z 9 while the input has z 8, so the bounds differ.
  EXPECT_EXIT(ApplyTensorTransform(unpad, in), ExitedWithCode(1), "");

  TensorTransformProto duplicate;
  *duplicate.mutable_duplicate()->mutable_region() =
      RegionToProto(DenseRegion(1, 4, 2, 8));
  duplicate.mutable_duplicate()->add_dimensions(DIMENSION_Y);
  // The input's y is 2, and a duplicated dimension other than z must start from size 1; with y 1
  // the step below yields y 4.
  EXPECT_EXIT(ApplyTensorTransform(duplicate, in), ExitedWithCode(1), "");
  EXPECT_EQ(ApplyTensorTransform(duplicate, DenseRegion(1, 1, 2, 8)),
            DenseRegion(1, 4, 2, 8));

  EXPECT_EXIT(ApplyTensorTransform(TensorTransformProto(), in),
              ExitedWithCode(1), "");
  EXPECT_EQ(JoinDimensionFlags({true, false, false, true}, "/"), "1/0/0/1");
}

}  // namespace
}  // namespace korvex::model
