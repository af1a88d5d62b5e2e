/*
 * Pins the conversions between stored kinds, batch-first positions, innermost-first numbers and
 * layer modes with literal values, so that a renumbering on one side alone fails here. Round trips
 * are paired with fixed expectations, because two conversions wrong in the same way would still
 * undo each other. Refused input is checked with EXPECT_EXIT, which runs its statement in a child
 * process and expects exit status 1 and error output that starts with the internal error text.
 */
#include "model/shapes/dimension_kind.h"

#include <array>

#include "gtest/gtest.h"
#include "model/builders/data_layer_builders.h"
#include "model/schema/layer_model.pb.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

TEST(DimensionKindTest, PositionIsFourMinusKind) {
  for (int kind = 1; kind <= 4; ++kind) {
    EXPECT_EQ(DimensionKindOfPosition(DimensionIndex(kind)), kind);
    EXPECT_EQ(4 - DimensionIndex(kind), kind);
  }
  EXPECT_EQ(DimensionIndex(DIMENSION_Z), 3);
  EXPECT_EQ(DimensionIndex(DIMENSION_BATCH), 0);
  EXPECT_EQ(DimensionLetter(1), "B");
  EXPECT_EQ(DimensionLetter(4), "Z");
  EXPECT_EXIT(DimensionIndex(DIMENSION_UNSET), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(DimensionKindOfPosition(4), ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(DimensionLetter(0), ExitedWithCode(1), "^Internal error");
}

TEST(DimensionKindTest, PermutationsRoundTrip) {
  TransposeLayerParameters transpose;
  // Kinds 4, 3, 1, 2 are batch, y, z, x; taking each from 4 gives positions 0, 1, 3, 2.
  for (int kind : {4, 3, 1, 2}) {
    transpose.add_permutation(static_cast<DimensionKind>(kind));
  }
  EXPECT_EQ(PermutationFromDimensions(transpose.permutation()),
            (std::array<int, 4>{0, 1, 3, 2}));
  TransposeLayerParameters written;
  written.add_permutation(DIMENSION_Z);  // Cleared first.
  SetPermutation({0, 1, 3, 2}, &written);
  // Equal bytes also show that the z entry added beforehand is gone; had it stayed, the field
  // would hold five kinds.
  EXPECT_EQ(written.SerializeAsString(), transpose.SerializeAsString());

  PermuteTransformProto permute;
  SetPermutation({0, 1, 2, 3}, &permute);
  EXPECT_EQ(permute.permutation(0), DIMENSION_BATCH);
  EXPECT_EQ(permute.permutation(3), DIMENSION_Z);

  EXPECT_EQ(InversePermutation({0, 1, 2, 3}), (std::array<int, 4>{0, 1, 2, 3}));
  EXPECT_EQ(InversePermutation({0, 1, 3, 2}), (std::array<int, 4>{0, 1, 3, 2}));
  // The two permutations above are their own inverses, so only this one tells an inverse from a
  // plain copy: q[1] = 0, q[2] = 1, q[3] = 2 and q[0] = 3.
  EXPECT_EQ(InversePermutation({1, 2, 3, 0}), (std::array<int, 4>{3, 0, 1, 2}));

  TransposeLayerParameters three;
  three.add_permutation(DIMENSION_Z);
  EXPECT_EXIT(PermutationFromDimensions(three.permutation()), ExitedWithCode(1),
              "^Internal error");
  // Position 4 would become kind 4 - 4 = 0, which is DIMENSION_UNSET.
  EXPECT_EXIT(SetPermutation({0, 1, 2, 4}, &written), ExitedWithCode(1),
              "^Internal error");
}

TEST(DimensionKindTest, FlagsAndArrays) {
  BroadcastLayerParameters broadcast;
  // The repeated z sets the same flag again, and flags go by dimension number, so z is the first
  // and batch the last.
  for (DimensionKind kind : {DIMENSION_Z, DIMENSION_Z, DIMENSION_BATCH}) {
    broadcast.add_dimensions(kind);
  }
  EXPECT_EQ(DimensionFlagsOf(broadcast.dimensions()),
            (std::array<bool, 4>{true, false, false, true}));
  broadcast.add_dimensions(DIMENSION_UNSET);
  EXPECT_EXIT(DimensionFlagsOf(broadcast.dimensions()), ExitedWithCode(1),
              "^Internal error");

  ShiftTransformProto shift;
  SetDimensionArray({1, -2, 3, 4}, shift.mutable_offsets());
  EXPECT_EQ(DimensionArrayOf(shift.offsets()),
            (std::array<int32_t, 4>{1, -2, 3, 4}));
  shift.mutable_offsets()->RemoveLast();
  EXPECT_EXIT(DimensionArrayOf(shift.offsets()), ExitedWithCode(1),
              "^Internal error");
}

TEST(DimensionKindTest, AxesOfATensor) {
  struct Case {
    int axis;
    int rank;
    DimensionKind kind;
    int mode;
    int reduction_mode;
  };
  // For axis 1 of rank 3, k = 3 - 1 - 1 = 1, which is x with kind 2 and mode 2; axis 0 of rank 5
  // has k = 4 and names no dimension.
  const Case cases[] = {
      {0, 4, DIMENSION_BATCH, 0, 4}, {3, 4, DIMENSION_Z, 1, 1},
      {-1, 4, DIMENSION_Z, 1, 1},    {1, 3, DIMENSION_X, 2, 2},
      {0, 5, DIMENSION_UNSET, 0, 0}, {0, 1, DIMENSION_Z, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DimensionKindOfAxis(c.axis, c.rank), c.kind) << c.axis;
    EXPECT_EQ(ModeOfAxis(c.axis, c.rank, false), c.mode) << c.axis;
    EXPECT_EQ(ModeOfAxis(c.axis, c.rank, true), c.reduction_mode) << c.axis;
  }
  EXPECT_EXIT(DimensionKindOfAxis(4, 4), ExitedWithCode(1), "^Internal error");
}

TEST(DimensionKindTest, ModeToDimensionIndex) {
  EXPECT_EQ(
      ModeToDimensionIndex(MakeSliceLayer("s", DIMENSION_MODE_Y, 2, 3, "in")),
      2);
  EXPECT_EQ(ModeToDimensionIndex(MakeZeroPaddingLayer(
                "z", ZeroPaddingLayerParameters::X, 1, 1, "in")),
            1);
  EXPECT_EQ(ModeToDimensionIndex(MakeSingleInputConcatenationLayer("c", "in")),
            1);
  EXPECT_EXIT(ModeToDimensionIndex(
                  MakeSliceLayer("s", DIMENSION_MODE_INVALID, 0, 1, "in")),
              ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(ModeToDimensionIndex(MakeConcatenationLayer(
                  "c", ConcatenationLayerParameters::BATCH, {"a"})),
              ExitedWithCode(1), "^Internal error");
  LayerProto reshape;
  reshape.mutable_reshape();
  EXPECT_EXIT(ModeToDimensionIndex(reshape), ExitedWithCode(1),
              "^Internal error");
}

}  // namespace
}  // namespace korvex::model
