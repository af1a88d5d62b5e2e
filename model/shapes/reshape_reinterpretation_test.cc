/*
 * Exercises the reshape reinterpretation functions on small tensors whose memory layout can be
 * worked out by hand. The cases build pieces from inclusive index intervals and usually give them
 * a dense box. They then compare both the indices returned and the box that ties those indices to
 * the tile's memory. One test sweeps pieces and target shapes element by element, converting
 * between layouts through linear offsets, while the others pin single results. Inputs that a
 * function refuses are tested as process exits with code 1, not as returned errors.
 */
#include "model/shapes/reshape_reinterpretation.h"

#include <vector>

#include "absl/status/statusor.h"
#include "gtest/gtest.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

// The box is built from the region's own extents, so the piece is packed in its own memory however
// sparsely it lies in the tensor. The parameter is a copy, which leaves the caller's region
// without a box.
Region Boxed(Region region) {
  region.box = MakeStridedBox(region);
  return region;
}

// x [0:3], z [0:1] of a batch 1, y 1, x 4, z 4 tensor, densely laid out.
Region HalfTheChannels() {
  // The piece has two of the four channels, so x steps by 2 in its own memory but by 4 in the
  // tensor's layout.
  return Boxed(RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {0, 1}));
}

// Reading a tensor under its own shape must change neither the indices nor the box. The strides
// run batch, y, x, z with z innermost: 1, then 4, then 2 * 4 = 8, then 2 * 8 = 16.
TEST(ReshapeReinterpretationTest, WholeTensorKeepsOnePiece) {
  const Region shape = DenseRegion(1, 2, 2, 4);
  const std::vector<Region> pieces =
      ReinterpretSliceForReshape(shape, shape, Boxed(shape));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], Boxed(shape));
  EXPECT_EQ(pieces[0].box.strides, (std::array<int32_t, 4>{16, 8, 4, 1}));
}

// The piece covers linear elements 0-1, 4-5, 8-9 and 12-13 of the tensor. Flattened, these runs
// stay apart, so four pieces come back; under y 4, x 2, z 2 they line up as one box.
TEST(ReshapeReinterpretationTest, PartialPiecesKeepTheirPlaceInMemory) {
  const Region source = DenseRegion(1, 1, 4, 4);
  const std::vector<Region> flat = ReinterpretSliceForReshape(
      source, DenseRegion(1, 1, 1, 16), HalfTheChannels());
  ASSERT_EQ(flat.size(), 4u);
  const int32_t firsts[] = {0, 4, 8, 12};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(RangeHullInterval(flat[i].z),
              (Interval{firsts[i], firsts[i] + 1}));
    // Run i starts at element 4 * i of the tensor but at 2 * i in the tile's memory, because the
    // two channels left out take no room there.
    EXPECT_EQ(flat[i].box.offset, 2 * i);
  }

  const std::vector<Region> grouped = ReinterpretSliceForReshape(
      source, DenseRegion(1, 4, 2, 2), HalfTheChannels());
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(
      RegionToString(RegionWithoutBox(grouped[0])),
      RegionToString(RegionFromIntervals({0, 0}, {0, 3}, {0, 0}, {0, 1})));
  EXPECT_EQ(grouped[0].box.strides[1], 2);  // y steps over two elements.

  // The target's y now runs from 1 to 4 instead of starting at zero, and the call is expected to
  // exit instead of returning pieces.
  Region shifted_target = DenseRegion(1, 4, 2, 2);
  RangeShift(&shifted_target.y, 1);
  EXPECT_EXIT(
      ReinterpretSliceForReshape(source, shifted_target, HalfTheChannels()),
      ExitedWithCode(1), "");
}

// Every element of a tile's piece of a [2][3][5][4] tensor, read under
// other shapes of its 120 elements: the pieces returned hold each element
// once, at its place in the tile's memory. The pieces cut the piece's runs
// of the tensor's layout where rows of the target begin, within a run, at
// its end, or whole runs at once.
TEST(ReshapeReinterpretationTest, EveryElementOfAPieceIsFoundOnceInItsPlace) {
  const Region source = DenseRegion(2, 3, 5, 4);
  const StridedBox source_box = MakeStridedBox(source);
  const std::vector<Region> pieces = {
      Boxed(RegionFromIntervals({0, 1}, {1, 2}, {1, 3}, {0, 1})),
      Boxed(RegionFromIntervals({1, 1}, {0, 2}, {0, 4}, {2, 3})),
      Boxed(RegionFromIntervals({0, 1}, {0, 0}, {0, 4}, {0, 3})),
      Boxed(RegionFromIntervals({0, 1}, {2, 2}, {3, 3}, {1, 1}))};
  const std::vector<Region> targets = {
      DenseRegion(1, 1, 1, 120), DenseRegion(2, 6, 5, 2),
      DenseRegion(4, 3, 5, 2),   DenseRegion(1, 12, 10, 1),
      DenseRegion(3, 5, 2, 4),   DenseRegion(5, 2, 3, 4),
      DenseRegion(1, 8, 5, 3),   DenseRegion(6, 1, 20, 1)};
  for (const Region& piece : pieces) {
    for (const Region& target : targets) {
      SCOPED_TRACE(RegionToString(piece) + " as " + RegionToString(target));
      const StridedBox target_box = MakeStridedBox(target);
      // One counter for each of the 120 elements, indexed by its linear offset in the source
      // layout.
      std::vector<int> found(RegionSize(source), 0);
      for (const Region& part :
           ReinterpretSliceForReshape(source, target, piece)) {
        for (int32_t b : RangeValidIndices(part.batch)) {
          for (int32_t y : RangeValidIndices(part.y)) {
            for (int32_t x : RangeValidIndices(part.x)) {
              for (int32_t z : RangeValidIndices(part.z)) {
                const RegionPoint point = {b, y, x, z};
                // Source and target hold the same 120 elements in linear order, so an offset
                // computed in the target's layout names the same element in the source's. This is
                // what lets the point be carried back to source coordinates.
                const int64_t offset = StridedBoxOffsetOf(target_box, point);
                const absl::StatusOr<RegionPoint> at =
                    StridedBoxPointOf(source_box, offset);
                ASSERT_TRUE(at.ok());
                // The element must belong to the piece the tile holds; a part reaching beyond it
                // would describe memory the tile does not have.
                ASSERT_TRUE(RegionContains(
                    piece, RegionFromIntervals(
                               {(*at)[0], (*at)[0]}, {(*at)[1], (*at)[1]},
                               {(*at)[2], (*at)[2]}, {(*at)[3], (*at)[3]})));
                // Both boxes address the tile's memory, so the element must have the same offset
                // through the returned part as through the original piece.
                EXPECT_EQ(StridedBoxOffsetOf(part.box, point),
                          StridedBoxOffsetOf(piece.box, *at));
                ++found[offset];
              }
            }
          }
        }
      }
      // No count is above one and the counts add up to the piece's size, so with the containment
      // check above, each element of the piece was found exactly once.
      int64_t held = 0;
      for (int count : found) {
        EXPECT_LE(count, 1);
        held += count;
      }
      EXPECT_EQ(held, RegionSize(piece));
    }
  }
}

TEST(ReshapeReinterpretationTest, BlocksSlicesAndShifts) {
  const Region from = DenseRegion(1, 1, 1, 8);
  const Region to = DenseRegion(1, 1, 1, 16);
  // With blocks of 8, z [8:15] is block 1, and block 1 of size 16 is [16:31].
  const Region mapped = MapBlockPiece(
      from, to, Boxed(RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {8, 15})));
  EXPECT_EQ(RangeHullInterval(mapped.z), (Interval{16, 31}));
  // z [4:11] straddles blocks 0 and 1, so it is not one whole block and the mapping exits.
  EXPECT_EXIT(MapBlockPiece(
                  from, to,
                  Boxed(RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {4, 11}))),
              ExitedWithCode(1), "");

  // Two tiles: the first holds x [2:9] with a box, the second holds x [0:3] without one.
  TensorDistribution d(Region2DFromIntervals({0, 0}, {0, 1}));
  d.pieces.At(0,
              0) = {Boxed(RegionFromIntervals({0, 0}, {0, 0}, {2, 9}, {0, 0}))};
  d.pieces.At(0, 1) = {RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {0, 0})};
  // The slice keeps x [4:7]. The first tile's [2:9] is cut to it and re-based to [0:3]; the second
  // tile's [0:3] ends before the slice starts, so that tile is left with no pieces.
  const TensorDistribution sliced = ReinterpretDistribution(
      DenseRegion(1, 1, 4, 1),
      RegionFromIntervals({0, 0}, {0, 0}, {4, 7}, {0, 0}), d);
  ASSERT_EQ(sliced.pieces.At(0, 0).size(), 1u);
  EXPECT_EQ(RangeHullInterval(sliced.pieces.At(0, 0)[0].x), (Interval{0, 3}));
  // The box is re-based by -4 but not cut: [2:9] becomes [-2:5]. It still describes the whole held
  // piece, so index 0 is found two steps into memory.
  EXPECT_EQ(sliced.pieces.At(0, 0)[0].box.intervals[2], (Interval{-2, 5}));
  EXPECT_TRUE(sliced.pieces.At(0, 1).empty());

  // The last component of the shift is z, so z [0:0] moves to [8:8], and the box moves along with
  // it.
  const TensorDistribution moved = ShiftDistribution({0, 0, 0, 8}, d);
  EXPECT_EQ(RangeHullInterval(moved.pieces.At(0, 0)[0].z), (Interval{8, 8}));
  EXPECT_EQ(moved.pieces.At(0, 0)[0].box.intervals[3], (Interval{8, 8}));
}

TEST(ReshapeReinterpretationTest, BlocksAndShiftsPerAxis) {
  // A 2 x 3 block at block row 1, column 2 becomes a 3 x 2 block there; its
  // box keeps the piece's offset.
  Region piece = Boxed(RegionFromIntervals({0, 0}, {2, 3}, {6, 8}, {0, 3}));
  piece.box.offset = 5;
  const Region mapped =
      MapBlockPiece(DenseRegion(1, 2, 3, 4), DenseRegion(1, 3, 2, 4), piece);
  // The expected box is rebuilt from the new extents: y steps over 2 * 4 = 8 elements where the
  // original piece stepped over 3 * 4 = 12. Comparing whole regions checks ranges, strides and
  // offset together.
  EXPECT_EQ(mapped, [] {
    Region expected = RegionFromIntervals({0, 0}, {3, 5}, {4, 5}, {0, 3});
    expected.box = MakeStridedBox(expected);
    expected.box.offset = 5;
    return expected;
  }());

  // Each dimension moves by its own amount.
  TensorDistribution d(Region2DFromIntervals({0, 0}, {0, 0}));
  d.pieces.At(0,
              0) = {Boxed(RegionFromIntervals({0, 0}, {0, 0}, {2, 9}, {0, 0}))};
  const TensorDistribution moved = ShiftDistribution({0, 2, 3, 0}, d);
  EXPECT_EQ(RangeHullInterval(moved.pieces.At(0, 0)[0].y), (Interval{2, 2}));
  EXPECT_EQ(RangeHullInterval(moved.pieces.At(0, 0)[0].x), (Interval{5, 12}));
  EXPECT_EQ(moved.pieces.At(0, 0)[0].box.intervals[1], (Interval{2, 2}));
}

// An empty list gives a default Region, which differs from nothing: nothing means that the pieces
// stay apart. The second pair agrees in z but differs in both y and x, so its union is no box.
TEST(ReshapeReinterpretationTest, MergedRegion) {
  const Region low = RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 3});
  const Region high = RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {4, 7});
  EXPECT_EQ(MergedRegion({low, high}),
            std::optional<Region>(
                RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 7})));
  const Region apart = RegionFromIntervals({0, 0}, {5, 6}, {5, 6}, {0, 3});
  EXPECT_EQ(MergedRegion({low, apart}), std::nullopt);
  EXPECT_EQ(MergedRegion({}), std::optional<Region>(Region()));
}

// Four boxes around a centre, each beside the next like a pinwheel's vanes:
// no two of the five form one box, yet all five fill the 3 x 3 square.
TEST(ReshapeReinterpretationTest, MergedRegionOfAPinwheel) {
  // The vanes cover 8 of the 9 cells and the centre the last one. Uniting pairs gets nowhere here,
  // so the full set tests that the merge does not depend on pairs alone, and the vanes by
  // themselves test that a hole is noticed.
  auto box = [](Interval x, Interval z) {
    return RegionFromIntervals({0, 0}, {0, 0}, x, z);
  };
  const std::vector<Region> vanes = {box({0, 1}, {0, 0}), box({2, 2}, {0, 1}),
                                     box({1, 2}, {2, 2}), box({0, 0}, {1, 2})};
  std::vector<Region> whole = vanes;
  whole.push_back(box({1, 1}, {1, 1}));
  EXPECT_EQ(MergedRegion(whole), std::optional<Region>(box({0, 2}, {0, 2})));
  EXPECT_EQ(MergedRegion(vanes), std::nullopt);
}

// Pieces unite pairwise where two form one region: touching ends unite even
// though their hulls do not overlap; a gap, or a second differing dimension,
// keeps them apart.
TEST(ReshapeReinterpretationTest, MergeRegionsUnitesOnlyTouchingPieces) {
  // The arguments come as x, then z.
  auto zx = [](Interval x, Interval z) {
    return RegionFromIntervals({0, 0}, {0, 0}, x, z);
  };
  struct Case {
    const char* name;
    std::vector<Region> pieces;
    std::vector<Region> merged;
  };
  // The expected lists are compared in order, so these cases also fix where unmerged pieces stay.
  // In the last case the empty piece must vanish, and the rows must join although they arrive from
  // 3 down to 0.
  const std::vector<Case> cases = {
      {"z ends touch",
       {zx({0, 1}, {0, 3}), zx({0, 1}, {4, 7})},
       {zx({0, 1}, {0, 7})}},
      {"a gap in z",
       {zx({0, 1}, {0, 3}), zx({0, 1}, {5, 7})},
       {zx({0, 1}, {0, 3}), zx({0, 1}, {5, 7})}},
      {"touching in x, differing in z",
       {zx({0, 1}, {0, 3}), zx({2, 3}, {0, 2})},
       {zx({0, 1}, {0, 3}), zx({2, 3}, {0, 2})}},
      {"one inside the other",
       {zx({1, 1}, {1, 2}), zx({0, 3}, {0, 3})},
       {zx({0, 3}, {0, 3})}},
      {"rows in reverse, beside an empty piece",
       {zx({3, 3}, {0, 3}), Region(), zx({2, 2}, {0, 3}), zx({1, 1}, {0, 3}),
        zx({0, 0}, {0, 3})},
       {zx({0, 3}, {0, 3})}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeRegions(c.pieces), c.merged) << c.name;
  }
}

}  // namespace
}  // namespace korvex::model
