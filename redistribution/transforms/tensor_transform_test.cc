/*
 * Checks the texts of transforms, the storage order of their flags, and how they are read from
 * messages. Expected texts are put together from the region's own printed form, so they do not
 * depend on how a region is written. Fatal paths run under EXPECT_EXIT, which executes the
 * statement in a child process and expects exit code 1, so the test itself goes on.
 */
#include "redistribution/transforms/tensor_transform.h"

#include "gtest/gtest.h"
#include "model/shapes/region_proto.h"

namespace korvex::tiles {
namespace {

// Created once and never deleted, so the reference outlives the tests. Its 2 x 2 x 4 = 16 elements
// match the 16-element reshape targets used below.
const model::Region& Small() {
  static const model::Region* const region =
      new model::Region(model::DenseRegion(1, 2, 2, 4));
  return *region;
}

TEST(TensorTransformTest, Texts) {
  TensorTransform permute;
  permute.kind = kPermuteTransform;
  permute.permutation = {0, 2, 1, 3};
  EXPECT_EQ(TensorTransformToString(permute), "permute:0/2/1/3");
  TensorTransform shift;
  shift.kind = kShiftTransform;
  shift.shift = {0, 0, 1, 0};
  EXPECT_EQ(TensorTransformToString(shift), "shift:0,0,1,0");
  EXPECT_EQ(TensorTransformToString(TensorTransform()), "identity");
  TensorTransform dummy;
  dummy.kind = kDummyTransform;
  EXPECT_EQ(TensorTransformToString(dummy), "dummy");
  const std::string region = model::RegionToString(Small());
  // Position 3 is entry 3 - 3 = 0, the first flag printed.
  EXPECT_EQ(TensorTransformToString(MakeReverseTransform(Small(), {3})),
            "reverse:" + region + "(1/0/0/0)");
  // Naming position 0 twice sets the one flag at entry 3 and is no error.
  EXPECT_EQ(TensorTransformToString(MakeReverseTransform(Small(), {0, 0})),
            "reverse:" + region + "(0/0/0/1)");
  EXPECT_EQ(
      TensorTransformToString(MakeIntraBlockReshapeTransform(Small(), Small())),
      "intra_block_reshape:" + region + "->" + region);
}

TEST(TensorTransformTest, RelayoutListsDropLeadingZeros) {
  RelayoutTransform shift;
  shift.kind = kShiftTransform;
  // All ten shifts are zero: six are dropped and the last four stay.
  EXPECT_EQ(RelayoutTransformToString(shift), "shift:0,0,0,0");
  // Entry 4 is now the first nonzero one, so entries 4..9 are printed, trailing zeros included.
  shift.shift[4] = 5;
  EXPECT_EQ(RelayoutTransformToString(shift), "shift:5,0,0,0,0,0");
  // The flags of a duplicate drop theirs the same way.
  RelayoutTransform duplicate;
  duplicate.kind = kDuplicateTransform;
  duplicate.flags[4] = true;
  const std::string region = model::Region10DToString(duplicate.region);
  EXPECT_EQ(RelayoutTransformToString(duplicate),
            "duplicate:" + region + "(1/0/0/0/0/0)");
  // Clearing the only set flag brings the list back to its shortest form, four entries.
  duplicate.flags[4] = false;
  EXPECT_EQ(RelayoutTransformToString(duplicate),
            "duplicate:" + region + "(0/0/0/0)");
}

TEST(TensorTransformTest, RegionTexts) {
  const std::string region = model::RegionToString(Small());
  EXPECT_EQ(TensorTransformToString(MakeUnpadTransform(Small())),
            "unpad:" + region);
  EXPECT_EQ(TensorTransformToString(MakePadTransform(Small())),
            "pad:" + region);
  EXPECT_EQ(TensorTransformToString(MakeSliceTransform(Small())),
            "slice:" + region);
  EXPECT_EQ(TensorTransformToString(
                MakeReshapeTransform(Small(), model::DenseRegion(1, 1, 1, 16))),
            "reshape:" + region + "->" +
                model::RegionToString(model::DenseRegion(1, 1, 1, 16)));
  // Position 2 lands in entry 3 - 2 = 1.
  EXPECT_EQ(TensorTransformToString(MakeDuplicateTransform(Small(), {2})),
            "duplicate:" + region + "(0/1/0/0)");
}

TEST(TensorTransformTest, DuplicateFlagsAreStoredLastDimensionFirst) {
  const TensorTransform transform = MakeDuplicateTransform(Small(), {0, 3});
  EXPECT_TRUE(transform.flags[3]);
  EXPECT_TRUE(transform.flags[0]);
  EXPECT_FALSE(transform.flags[1]);
  // 4 is one past the last position and must end the process rather than write outside the flags.
  EXPECT_EXIT(MakeDuplicateTransform(Small(), {4}),
              ::testing::ExitedWithCode(1), "");
}

TEST(TensorTransformTest, FromMessages) {
  model::TensorTransformProto identity;
  // Touching the empty identity submessage is what sets the oneof; without it the message would
  // count as unset, which is fatal.
  identity.mutable_identity();
  EXPECT_EQ(TensorTransformFromProto(identity, Small()).kind,
            kIdentityTransform);

  model::TensorTransformProto permute;
  // The kinds run opposite to the region order batch, y, x, z, so the positions count down from 3
  // to 0.
  for (auto kind : {model::DIMENSION_Z, model::DIMENSION_X, model::DIMENSION_Y,
                    model::DIMENSION_BATCH}) {
    permute.mutable_permute()->add_permutation(kind);
  }
  EXPECT_EQ(TensorTransformFromProto(permute, Small()).permutation,
            (std::array<int32_t, 4>{3, 2, 1, 0}));

  model::TensorTransformProto duplicate;
  *duplicate.mutable_duplicate()->mutable_region() =
      model::RegionToProto(Small());
  duplicate.mutable_duplicate()->add_dimensions(model::DIMENSION_BATCH);
  EXPECT_TRUE(TensorTransformFromProto(duplicate, Small()).flags[3]);
  // The valid batch entry stays in the list; one unset dimension after it is enough to make the
  // message fatal.
  duplicate.mutable_duplicate()->add_dimensions(model::DIMENSION_UNSET);
  EXPECT_EXIT(TensorTransformFromProto(duplicate, Small()),
              ::testing::ExitedWithCode(1), "");

  model::TensorTransformProto reshape;
  *reshape.mutable_reshape()->mutable_region() =
      model::RegionToProto(model::DenseRegion(1, 1, 1, 16));
  // The source argument becomes the origin, and the message supplies only the target.
  const TensorTransform reshaped = TensorTransformFromProto(reshape, Small());
  EXPECT_EQ(reshaped.region, Small());
  EXPECT_EQ(model::RangeSize(reshaped.target.z), 16);

  // Field by field: shifts keep their order, an intra-block reshape its two
  // regions, a reverse its dimensions.
  model::TensorTransformProto shift;
  for (int32_t offset : {1, 2, 3, 4})
    shift.mutable_shift()->add_offsets(offset);
  const TensorTransform shifted = TensorTransformFromProto(shift, Small());
  EXPECT_EQ(shifted.kind, kShiftTransform);
  EXPECT_EQ(shifted.shift, (std::array<int32_t, 4>{1, 2, 3, 4}));

  const model::Region wide = model::DenseRegion(1, 1, 2, 8);
  model::TensorTransformProto ib;
  *ib.mutable_ib_reshape()->mutable_source_region() =
      model::RegionToProto(Small());
  *ib.mutable_ib_reshape()->mutable_target_region() =
      model::RegionToProto(wide);
  // The source argument differs from the message's source region, so the checks below show that
  // the message wins.
  const TensorTransform reshaped_block = TensorTransformFromProto(ib, wide);
  EXPECT_EQ(reshaped_block.kind, kIntraBlockReshapeTransform);
  EXPECT_EQ(reshaped_block.region, Small());
  EXPECT_EQ(reshaped_block.target, wide);

  model::TensorTransformProto reverse;
  *reverse.mutable_reverse()->mutable_padded_shape() =
      model::RegionToProto(Small());
  // Z is position 3, so its flag is entry 0.
  reverse.mutable_reverse()->add_dimensions(model::DIMENSION_Z);
  const TensorTransform reversed = TensorTransformFromProto(reverse, Small());
  EXPECT_EQ(reversed.kind, kReverseTransform);
  EXPECT_EQ(reversed.flags, (std::array<bool, 4>{true, false, false, false}));
  reverse.mutable_reverse()->add_dimensions(model::DIMENSION_UNSET);
  EXPECT_EXIT(TensorTransformFromProto(reverse, Small()),
              ::testing::ExitedWithCode(1), "");

  // No oneof case is set here, while the slice below has its case set but carries no region; both
  // must end the process.
  EXPECT_EXIT(TensorTransformFromProto(model::TensorTransformProto(), Small()),
              ::testing::ExitedWithCode(1), "");
  model::TensorTransformProto missing;
  missing.mutable_slice();
  EXPECT_EXIT(TensorTransformFromProto(missing, Small()),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
