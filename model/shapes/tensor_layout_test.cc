/*
 * Checks the box operations, region conversions, layer adjustments, pooling modes and integer
 * helpers on small hand-computed values. Most cases build layouts through one helper and compare
 * single intervals or the printed text, which shows all five at once. Fatal checks are tested as
 * child processes that must exit with code 1, so the objects in the parent stay unchanged.
 */
#include "model/shapes/tensor_layout.h"

#include <vector>

#include "gtest/gtest.h"
#include "model/shapes/region.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

// Omitted dimensions get the single index [0:0] rather than the empty default of TensorBox, so a
// box given only z is not empty. Row and tail stay at their defaults.
TensorLayout Box(Interval z, Interval x = {0, 0}, Interval y = {0, 0},
                 Interval batch = {0, 0}, Interval thread = {0, 0}) {
  TensorLayout layout;
  layout.box = TensorBox{z, x, y, batch, thread};
  return layout;
}

TEST(TensorLayoutTest, Merging) {
  // A row value that differs from the default shows whether the layout was passed through whole or
  // rebuilt.
  TensorLayout with_row = Box({0, 3});
  with_row.row.cells_per_z_out = 5;
  EXPECT_EQ(MergeTensorLayouts(TensorLayout(), with_row)->row.cells_per_z_out,
            5);
  // Indices 4 to 7 belong to neither piece, yet the merge succeeds and covers them.
  const absl::StatusOr<TensorLayout> gap =
      MergeTensorLayouts(Box({0, 3}), Box({8, 11}));
  ASSERT_TRUE(gap.ok());
  EXPECT_EQ(gap->box.z, (Interval{0, 11}));
  EXPECT_EQ(gap->row.cells_per_z_out, 0);
  const absl::StatusOr<TensorLayout> threads =
      MergeTensorLayouts(Box({0, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}),
                         Box({0, 3}, {0, 0}, {0, 0}, {0, 0}, {1, 1}));
  EXPECT_EQ(threads.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(threads.status().message(),
            "Tensors with different thread/batch dimensions cannot be merged.");
  // An empty list is no error; it gives the default layout, whose intervals print as [0:-1].
  EXPECT_EQ(TensorBoxToString(MergeTensorBoxList({})->box),
            "T[0:-1], B[0:-1], Y[0:-1], X[0:-1], Z[0:-1]");
}

TEST(TensorLayoutTest, MergesGrowEveryAxisTheyMay) {
  // Two pieces apart in x and y: the hull of each.
  const absl::StatusOr<TensorLayout> merged = MergeTensorLayouts(
      Box({0, 3}, {0, 1}, {0, 2}), Box({2, 5}, {3, 4}, {4, 6}));
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(TensorBoxToString(merged->box),
            "T[0:0], B[0:0], Y[0:6], X[0:4], Z[0:5]");

  // Equal z and x: y, batch and thread grow together.
  TensorLayout images = Box({0, 7}, {0, 3}, {0, 3}, {0, 0}, {0, 0});
  // Batch [0:0] touches [1:2] and thread [0:0] touches [1:1], so one call grows both while y stays
  // equal.
  TensorBoxMergeAdjacent(images, Box({0, 7}, {0, 3}, {0, 3}, {1, 2}, {1, 1}));
  EXPECT_EQ(TensorBoxToString(images.box),
            "T[0:1], B[0:2], Y[0:3], X[0:3], Z[0:7]");
}

TEST(TensorLayoutTest, IntersectAndAdjacentMerge) {
  const TensorLayout a = Box({0, 7}, {0, 3}, {0, 3}, {0, 0}, {0, 0});
  const TensorLayout b = Box({4, 9}, {0, 3}, {2, 5}, {0, 0}, {1, 1});
  // The threads are disjoint, which does not stop the intersection: thread comes out as max 1 and
  // min 0, printed T[1:0], beside four real overlaps.
  const TensorLayout both = TensorBoxIntersect(a, b);
  EXPECT_EQ(TensorBoxToString(both.box),
            "T[1:0], B[0:0], Y[2:3], X[0:3], Z[4:7]");
  // Here y is disjoint, [0:3] against [4:5], so the early return leaves every interval at its
  // default.
  const TensorLayout apart = TensorBoxIntersect(a, Box({0, 7}, {0, 3}, {4, 5}));
  EXPECT_EQ(TensorBoxToString(apart.box),
            "T[0:-1], B[0:-1], Y[0:-1], X[0:-1], Z[0:-1]");

  TensorLayout grown = Box({0, 7}, {0, 3}, {0, 3});
  // The test agrees with the merge on each of its three ways.
  EXPECT_TRUE(CanMergeAdjacent(grown, Box({0, 7}, {0, 3}, {4, 7})));
  EXPECT_TRUE(CanMergeAdjacent(grown, Box({0, 7}, {4, 5}, {0, 3})));
  EXPECT_TRUE(CanMergeAdjacent(grown, Box({8, 9}, {0, 3}, {0, 3})));
  EXPECT_TRUE(CanMergeAdjacent(TensorLayout(), grown));
  // Index 4 of y would be missing between [0:3] and [5:7].
  EXPECT_FALSE(CanMergeAdjacent(grown, Box({0, 7}, {0, 3}, {5, 7})));
  // x is adjacent, but y must then be equal, and [0:4] is not [0:3].
  EXPECT_FALSE(CanMergeAdjacent(grown, Box({0, 7}, {4, 5}, {0, 4})));
  // z is adjacent, but x [0:2] differs from [0:3].
  EXPECT_FALSE(CanMergeAdjacent(grown, Box({8, 9}, {0, 2}, {0, 3})));
  TensorBoxMergeAdjacent(grown, Box({0, 7}, {0, 3}, {4, 7}));
  EXPECT_EQ(grown.box.y, (Interval{0, 7}));
  // Depends on the merge before it: y is [0:7] only after that call, and growing along z needs
  // equal y.
  TensorBoxMergeAdjacent(grown, Box({8, 9}, {0, 3}, {0, 7}));
  EXPECT_EQ(grown.box.z, (Interval{0, 9}));
  // z and x are equal by now, so y is the one to grow, and [9:9] leaves index 8 uncovered after
  // [0:7].
  EXPECT_EXIT(TensorBoxMergeAdjacent(grown, Box({0, 9}, {0, 3}, {9, 9})),
              ExitedWithCode(1), "");

  EXPECT_FALSE(AreTensorBoxesContiguous({{Box({0, 3})}}));
  // The boxes follow each other but start at 1 instead of 0.
  EXPECT_FALSE(AreTensorBoxesContiguous({{Box({1, 3}), Box({4, 5})}}));
  // The empty layout is skipped, and the sequence continues from one list into the next.
  EXPECT_TRUE(
      AreTensorBoxesContiguous({{Box({0, 3}), TensorLayout()}, {Box({4, 5})}}));
}

TEST(TensorLayoutTest, RegionsAndText) {
  const TensorLayout allocated = Box({0, 7}, {0, 3}, {0, 1});
  const TensorLayout slice = Box({4, 7}, {1, 2}, {1, 1});
  const DenseRegion region = MakeRegionInLayout(slice, allocated);
  // Strides are in the order batch, y, x, z and come from the allocated sizes: z 8, x 4 and y 2
  // give 1, 8, 8 * 4 = 32 and 32 * 2 = 64.
  EXPECT_EQ(region.box.strides, (std::array<int32_t, 4>{64, 32, 8, 1}));
  EXPECT_EQ(RangeHullInterval(region.z), (Interval{4, 7}));
  const DenseRegion origin = MakeRegionInLayoutAtOrigin(slice, allocated);
  EXPECT_EQ(RangeHullInterval(origin.z), (Interval{0, 3}));
  EXPECT_FALSE(RegionIsValid(MakeRegionInLayout(TensorLayout(), allocated)));

  ParameterTensorLayout parameters;
  // The initializer order is z_in, x, y, z_out, batch, buffer.
  parameters.memory =
      ParameterMemoryLayout{{0, 7}, {0, 2}, {0, 2}, {0, 15}, {0, 0}, {1, 1}};
  CopyMemoryBoxToTensorBox(parameters);
  EXPECT_EQ(ParameterTensorLayoutToString(parameters),
            "ZOut[0:15], Y[0:2], X[0:2], ZIn[0:7], row = {ZOut[0:0], "
            "ZInPerCell[0:0], cells_per_z_out = 0}, memory = {Buffer[1:1], "
            "Batch[0:0], ZOut[0:15], Y[0:2], X[0:2], ZIn[0:7]}");
  EXPECT_EQ(TensorBoxDimensionName(3), "b");
  EXPECT_EXIT(TensorBoxDimensionName(5), ExitedWithCode(1), "");
}

TEST(TensorLayoutTest, BoundingBoxOfARegion) {
  // Regions keep batch, y, x, z; the box is z, x, y, batch, thread.
  Region region = RegionFromIntervals({1, 1}, {2, 4}, {5, 8}, {0, 15});
  // A range repeated twice spans both repetitions.
  region.x.multiplier = 2;
  TensorBox box = RegionBoundingBox(region);
  EXPECT_EQ(box.z, (Interval{0, 15}));
  // Four indices taken twice are eight, so the hull ends at 5 + 8 - 1 = 12.
  EXPECT_EQ(box.x, (Interval{5, 12}));
  EXPECT_EQ(box.y, (Interval{2, 4}));
  EXPECT_EQ(box.batch, (Interval{1, 1}));
  EXPECT_EQ(box.thread, (Interval{0, 0}));

  // An invalid region (a range without segments) has five empty intervals.
  region.y = IndexRange();
  box = RegionBoundingBox(region);
  for (const Interval& interval :
       {box.z, box.x, box.y, box.batch, box.thread}) {
    EXPECT_EQ(interval, kEmptyInterval);
  }
}

TEST(TensorLayoutTest, BoxesCutToLayers) {
  LayerProto fully_connected;
  // Calling the mutable accessor is enough to select the layer kind, even with no field set.
  fully_connected.mutable_fully_connected();
  const TensorLayout clamped =
      ClampBoxToLayer(fully_connected, DenseRegion(1, 1, 1, 10), Box({-2, 15}));
  EXPECT_EQ(clamped.box.z, (Interval{0, 9}));

  LayerProto slice;
  slice.mutable_slice()->set_mode(DIMENSION_MODE_X);
  slice.mutable_slice()->set_in_start(5);
  const TensorLayout shifted = ClampBoxToLayer(slice, DenseRegion(1, 8, 16, 4),
                                               Box({0, 3}, {0, 2}, {1, 1}));
  // Only x moves by the start offset; y and z must come back as given.
  EXPECT_EQ(shifted.box.x, (Interval{5, 7}));
  EXPECT_EQ(shifted.box.y, (Interval{1, 1}));
  EXPECT_EQ(shifted.box.z, (Interval{0, 3}));

  const Region input = DenseRegion(1, 1, 1, 12),
               output = DenseRegion(1, 1, 1, 8);
  // The piece ends at 7, the last output index, so it gains the 12 - 8 = 4 extra input indices.
  EXPECT_EQ(ExtendBoxZToInput(input, output, Box({4, 7})).box.z,
            (Interval{4, 11}));
  EXPECT_EQ(ExtendBoxZToInput(input, output, Box({0, 3})).box.z,
            (Interval{0, 3}));
}

TEST(TensorLayoutTest, PoolingModes) {
  LayerProto pooling;
  pooling.mutable_pooling();
  LayerProto other;
  other.mutable_vector();
  PoolingPartialSumModes modes;
  EXPECT_FALSE(HasPoolingPartialSumMode(modes, pooling));
  // The map is keyed by address, so the same pooling object has to be used throughout.
  SetPoolingPartialSumMode(modes, pooling, 1);
  EXPECT_TRUE(IsPoolingPartialSumMode1(modes, pooling));
  SetPoolingPartialSumMode(modes, pooling, 2);
  EXPECT_EQ(PoolingPartialSumMode(modes, pooling), 2);
  EXPECT_EXIT(SetPoolingPartialSumMode(modes, other, 1), ExitedWithCode(1), "");
}

TEST(TensorLayoutTest, IntegerHelpers) {
  ChipConfig config;
  // The default configuration lies above the minimum; with 8 cells per tile, the quotient no
  // longer exceeds 12.
  EXPECT_EQ(RowsPerUnitAtLeast12(config), 32);
  config.mutable_tile_config()->set_cells_per_tile(8);
  EXPECT_EQ(RowsPerUnitAtLeast12(config), 12);

  for (uint64_t n : {0ull, 1ull, 255ull}) EXPECT_FALSE(IsPrime(n)) << n;
  // Covers the small-prime list, the first prime past the 256 shortcut, and the largest primes
  // below 2^32 and 2^64, so both base sets and both ways of multiplying run.
  for (uint64_t n :
       {2ull, 13ull, 257ull, 4294967291ull, 18446744073709551557ull}) {
    EXPECT_TRUE(IsPrime(n)) << n;
  }
  EXPECT_FALSE(IsPrime(4294967297ull));  // 641 * 6700417.
  // It lies below 2^32, so bases 2, 7 and 61 are used; 2 and 7 are fooled and 61 has to expose it.
  EXPECT_FALSE(IsPrime(3215031751ull));  // Strong pseudoprime to 2, 3, 5, 7.

  EXPECT_EQ(PrimeFactorize(360), (PrimeFactors{{2, 3}, {3, 2}, {5, 1}}));
  EXPECT_EQ(PrimeFactorize(97), (PrimeFactors{{97, 1}}));
  EXPECT_EXIT(PrimeFactorize(1), ExitedWithCode(1), "");
  PrimeFactors factors = {{3, 1}};
  // The factor 4 is refused because it is not prime, whatever the list holds.
  EXPECT_EXIT(AddPrimeFactor(factors, {4, 1}), ExitedWithCode(1), "");
  struct Case {
    int32_t n, bound, expected;
  };
  // The quotients of 12 run 12, 6, 3, 1. The bounds stop at each in turn, and bound 0 uses up all
  // the factors.
  for (const Case& c :
       {Case{12, 5, 3}, Case{12, 6, 6}, Case{12, 12, 12}, Case{12, 0, 1}}) {
    EXPECT_EQ(ReduceByPrimeFactors(c.n, c.bound), c.expected) << c.bound;
  }
}

}  // namespace
}  // namespace korvex::model
