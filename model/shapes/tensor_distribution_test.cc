/*
 * Exercises the grid container and the distribution functions on small hand-built cases whose
 * results can be worked out by hand. Pieces start without a box, so tests that need a layout call
 * PackDistributionOffsets first and then change single box fields to reach one branch at a time.
 * Failed checks are observed as a process exit with code 1, which gtest runs in a child process,
 * so the objects in the test stay usable afterwards.
 */
#include "model/shapes/tensor_distribution.h"

#include <vector>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

Region Piece(int32_t batch, int32_t y, int32_t x, int32_t z) {
  return DenseRegion(batch, y, x, z);
}

// Both ends are inclusive, so ZPiece(0, 3) has four elements. The other dimensions have extent 1,
// which leaves z as the only one that can differ between tiles.
Region ZPiece(int32_t first, int32_t last) {
  return RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {first, last});
}

TensorDistribution Grid(int32_t rows, int32_t columns) {
  return TensorDistribution(
      Region2DFromIntervals({0, rows - 1}, {0, columns - 1}));
}

TEST(TensorDistributionTest, EmptyDistributionText) {
  TensorDistribution d = Grid(2, 2);
  EXPECT_EQ(TileDistributionToString(d),
            "[.   .   | .   .   ], offset: size: [0:1][0:1]: 0 0 | 0 0");
  d.allocation_id = 7;
  EXPECT_EQ(TileDistributionToString(d),
            "[.   .   | .   .   ], offset: size: [0:1][0:1]: 0 0 | 0 0, "
            "allocation id: 7");
  // With no pieces, the table is one blank line per tile row, so two of the newlines before
  // "Memory offsets" come from the 2 by 2 grid.
  EXPECT_EQ(DistributionToString(d),
            "Tensor distribution:\n\n\n\nMemory offsets: size: [0:1][0:1]: 0 0 "
            "| 0 0\n\n, allocation id: 7");
  EXPECT_TRUE(AllTilesEmpty(d));
  // Holds because there is no occupied tile to disagree with another.
  EXPECT_TRUE(DistributionIsReplicated(d));
  EXPECT_EXIT(d.pieces.At(2, 0), testing::ExitedWithCode(1), "");
}

TEST(TensorDistributionTest, PackingAndMemorySizes) {
  TensorDistribution d = Grid(1, 2);
  d.pieces.At(0, 0) = {Piece(2, 3, 4, 5), Piece(1, 1, 1, 8)};
  d.pieces.At(0, 1) = {Piece(1, 1, 1, 8)};
  // The first 12 characters cover the piece counts only. No box is set yet, so the counts carry no
  // mark.
  EXPECT_EQ(TileDistributionToString(d).substr(0, 12), "[2   1   ], ");
  PackDistributionOffsets(d);
  const Region& first = d.pieces.At(0, 0)[0];
  EXPECT_EQ(first.box.offset, 0);
  // Each stride is the product of the extents after it: 3*4*5 = 60 for batch, 4*5 = 20 for y, 5
  // for x and 1 for z.
  EXPECT_EQ(first.box.strides, (std::array<int32_t, 4>{60, 20, 5, 1}));
  // The first piece takes 2*3*4*5 = 120 elements, so the second starts there; the other tile
  // starts again from 0.
  EXPECT_EQ(d.pieces.At(0, 0)[1].box.offset, 120);
  EXPECT_EQ(d.pieces.At(0, 1)[0].box.offset, 0);
  EXPECT_TRUE(DistributionIsValid(d));
  EXPECT_TRUE(DistributionIsDense(d));
  EXPECT_EQ(TileDistributionToString(d).substr(0, 12), "[2p  1p  ], ");
  TileGrid<int32_t> sizes = TileMemorySizes(d);
  // The second piece starts at 120 and has 8 elements, so it ends at 128.
  EXPECT_EQ(sizes.At(0, 0), 128);
  EXPECT_EQ(sizes.At(0, 1), 8);

  // A layout that is not dense prints "?"; byte ranges need one piece.
  d.pieces.At(0, 0).pop_back();
  // Slot 3 is z. The box stays set but no longer matches the dense layout, which turns the mark
  // from "p" to "?".
  d.pieces.At(0, 0)[0].box.strides[3] = 2;
  EXPECT_EQ(TileDistributionToString(d).substr(0, 12), "[1?  1p  ], ");
  TileGrid<int32_t> offsets(d.pieces.region(), 0);
  offsets.At(0, 1) = 100;
  d.SetMemoryOffsets(offsets);
  TileGrid<Interval> bytes = TileByteRanges(d, 2);
  // Eight elements of 2 bytes span 16 bytes from base 100, and the last byte is inclusive.
  EXPECT_EQ(bytes.At(0, 1), (Interval{100, 115}));
}

TEST(TensorDistributionTest, SplitDimensions) {
  TensorDistribution one_tile = Grid(1, 2);
  one_tile.pieces.At(0, 0) = {ZPiece(0, 3), ZPiece(4, 7)};
  // Two pieces on a single occupied tile do not split z, as there is no second tile to compare
  // with.
  EXPECT_FALSE(
      DistributionSplitsDimension(one_tile, 0, one_tile.pieces.region()));

  TensorDistribution d = Grid(2, 2);
  d.pieces.At(0, 0) = {ZPiece(0, 3)};
  d.pieces.At(0, 1) = {ZPiece(4, 7)};
  d.pieces.At(1, 0) = {ZPiece(0, 3)};
  d.pieces.At(1, 1) = {ZPiece(4, 7)};
  EXPECT_EQ(DistributedDimensions(d), std::set<int>{0});
  const Region2D one_row = Region2DFromIntervals({0, 0}, {0, 1});
  const Region2D one_column = Region2DFromIntervals({0, 1}, {0, 0});
  // z differs within each row, so it is not split only across rows.
  EXPECT_FALSE(SplitsOnlyAcrossBlocks(d, 0, one_row));
  // Within a column both rows hold the same z interval; only the step from column 0 to column 1
  // changes it.
  EXPECT_TRUE(SplitsOnlyAcrossBlocks(d, 0, one_column));
  EXPECT_FALSE(DistributionIsReplicated(d));
  EXPECT_FALSE(OnlyFirstRowOccupied(d));
  EXPECT_EQ(RegionBounds(d),
            RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 7}));
  std::vector<Region> columns = ColumnHulls(d);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[1], ZPiece(4, 7));
}

TEST(TensorDistributionTest,
     BlocksStepByTheirWidthAndSizesTakeTheLargestPiece) {
  // Three columns of two rows; only the middle column splits z between its
  // rows, so z is not split only across columns.
  TensorDistribution d = Grid(2, 3);
  d.pieces.At(0, 0) = {ZPiece(0, 3)};
  d.pieces.At(1, 0) = {ZPiece(0, 3)};
  d.pieces.At(0, 1) = {ZPiece(4, 7)};
  d.pieces.At(1, 1) = {ZPiece(8, 11)};
  d.pieces.At(0, 2) = {ZPiece(12, 15)};
  d.pieces.At(1, 2) = {ZPiece(12, 15)};
  // The block is two rows high and one column wide. Stepping columns by 2 would visit only columns
  // 0 and 2, miss the split in column 1 and wrongly give true.
  EXPECT_FALSE(
      SplitsOnlyAcrossBlocks(d, 0, Region2DFromIntervals({0, 1}, {0, 0})));

  // A tile's size is its furthest piece's end, whatever the pieces' order.
  TensorDistribution packed = Grid(1, 1);
  packed.pieces.At(0, 0) = {Piece(2, 3, 4, 5), Piece(1, 1, 1, 8)};
  PackDistributionOffsets(packed);
  // After the swap the piece ending at 128 comes first and the one ending at 120 last, so taking
  // the last piece's end would give 120.
  std::swap(packed.pieces.At(0, 0)[0], packed.pieces.At(0, 0)[1]);
  EXPECT_EQ(TileMemorySizes(packed).At(0, 0), 128);
}

TEST(TensorDistributionTest, EqualityModes) {
  TensorDistribution a = Grid(1, 1), b = Grid(1, 1);
  a.pieces.At(0, 0) = {Piece(1, 1, 4, 8)};
  b.pieces.At(0, 0) = {Piece(1, 1, 4, 8)};
  b.allocation_id = 3;
  EXPECT_TRUE(DistributionsEqual(a, b));
  // The ranges match, so the comparison gets as far as the boxes, and neither piece has one yet.
  EXPECT_EXIT(DistributionsEqualWithLayout(a, b), testing::ExitedWithCode(1),
              "");
  PackDistributionOffsets(a);
  PackDistributionOffsets(b);
  b.pieces.At(0, 0)[0].box.offset = 9;  // Offsets are not compared.
  EXPECT_TRUE(DistributionsEqualWithLayout(a, b));
  b.pieces.At(0, 0)[0].box.strides[0] = 99;  // Batch has extent 1.
  EXPECT_TRUE(DistributionsEqualWithLayout(a, b));
  // Packing gave x a stride of 8, the z extent, so 9 is a real difference in layout. The ranges
  // are untouched, which is why the plain comparison below still holds.
  b.pieces.At(0, 0)[0].box.strides[2] = 9;  // x has extent 4.
  EXPECT_FALSE(DistributionsEqualWithLayout(a, b));
  EXPECT_TRUE(DistributionsEqual(a, b));
}

TEST(TensorDistributionTest, CoverageAndOrdering) {
  TensorDistribution outer = Grid(1, 2), inner = Grid(1, 2);
  outer.pieces.At(0, 0) = {ZPiece(0, 7)};
  inner.pieces.At(0, 0) = {ZPiece(2, 3)};
  EXPECT_TRUE(DistributionCovers(outer, inner));
  EXPECT_TRUE(DistributionContainsPieces(outer, inner));
  // The outer distribution has no piece on tile (0, 1), so even a single element there is not
  // covered.
  inner.pieces.At(0, 1) = {ZPiece(0, 0)};
  EXPECT_FALSE(DistributionCovers(outer, inner));
  EXPECT_FALSE(DistributionContainsPieces(outer, inner));

  // The four neighbours are all at distance 1 and come out in row-major order; diagonal tiles
  // share no line with (1, 1).
  const std::vector<TilePosition> expected = {
      {1, 1}, {0, 1}, {1, 0}, {1, 2}, {2, 1}};
  EXPECT_EQ(
      TilesInLineByDistance(Region2DFromIntervals({0, 2}, {0, 2}), {1, 1}),
      expected);
}

TEST(TensorDistributionTest, ResetCopyAndSelfAssignment) {
  TensorDistribution d = Grid(2, 3);
  d.pieces.At(1, 2) = {ZPiece(0, 7)};
  d.memory_offsets.At(1, 2) = 16;
  d.allocation_id = 4;

  // A copy owns its grids: changing it leaves the source alone.
  TensorDistribution copy = d;
  copy.memory_offsets.At(1, 2) = 32;
  copy.pieces.At(1, 2).clear();
  EXPECT_EQ(d.memory_offsets.At(1, 2), 16);
  EXPECT_EQ(d.pieces.At(1, 2).size(), 1u);
  EXPECT_EQ(copy.allocation_id, 4);

  TensorDistribution& same = d;
  // Source and destination are the same object here, and the pieces and the id must survive.
  d = same;
  EXPECT_EQ(d.pieces.At(1, 2), std::vector<Region>{ZPiece(0, 7)});
  EXPECT_EQ(d.allocation_id, 4);

  d.Reset();
  EXPECT_EQ(d.pieces.Positions(), (std::vector<TilePosition>{{0, 0}}));
  EXPECT_TRUE(d.pieces.At(0, 0).empty());
  EXPECT_EQ(d.memory_offsets.At(0, 0), 0);
  EXPECT_FALSE(d.allocation_id.has_value());
  // Tile (0, 1) existed before the reset, so this shows that the region shrank as well.
  EXPECT_EXIT(d.pieces.At(0, 1), testing::ExitedWithCode(1), "");
}

TEST(TensorDistributionTest, TileRegionIsTheOnePieceAtTheRowAndColumn) {
  TensorDistribution d = Grid(2, 3);
  d.pieces.At(0, 1) = {ZPiece(0, 7)};
  d.pieces.At(1, 0) = {ZPiece(8, 15)};
  EXPECT_EQ(d.TileRegion(0, 1), ZPiece(0, 7));
  EXPECT_EQ(d.TileRegion(1, 0), ZPiece(8, 15));
  // A tile without a piece holds an empty region, which is no valid region.
  EXPECT_FALSE(RegionIsValid(d.TileRegion(1, 2)));
  d.pieces.At(1, 2) = {ZPiece(0, 3), ZPiece(4, 7)};
  // Fatal because the tile has two pieces; the next line is fatal because row 2 is outside the
  // grid.
  EXPECT_EXIT(d.TileRegion(1, 2), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(d.TileRegion(2, 0), testing::ExitedWithCode(1), "");
}

TEST(TensorDistributionTest, GridWithoutColumnsHasNoValues) {
  // Four rows times zero columns gives no values, so even tile (0, 0) is out of bounds.
  const TileGrid<int32_t> grid(Region2DFromIntervals({0, 3}, kEmptyInterval),
                               0);
  EXPECT_TRUE(grid.values().empty());
  EXPECT_TRUE(grid.Positions().empty());
  EXPECT_EXIT(grid.At(0, 0), testing::ExitedWithCode(1), "");
}

TEST(TensorDistributionTest, IntervalGridStartsEmptyAndIndexesFromItsCorner) {
  TileGrid<Interval> grid(Region2DFromIntervals({2, 3}, {3, 5}), Interval());
  for (const TilePosition& p : grid.Positions()) {
    EXPECT_TRUE(grid.At(p).empty());
    EXPECT_EQ(grid.At(p).first, 0);
    EXPECT_EQ(grid.At(p).last, -1);
  }
  grid.At(2, 3) = {7, 9};
  // Tile (2, 3) is the region's corner and so is stored at index 0.
  EXPECT_EQ(grid.values().front().first, 7);
  EXPECT_EQ(grid.Positions().front(), TilePosition(2, 3));
  EXPECT_EQ(grid.Positions().size(), 6u);

  const TileGrid<Interval> none(Region2DFromIntervals(kEmptyInterval, {0, 3}),
                                Interval());
  EXPECT_TRUE(none.Positions().empty());
  EXPECT_EXIT(none.At(0, 0), testing::ExitedWithCode(1), "");
}

TEST(TensorDistributionTest, RestrictKeepsTheValuesOfTheSubregion) {
  TileGrid<int32_t> grid(Region2DFromIntervals({0, 3}, {0, 3}), 0);
  for (const TilePosition& p : grid.Positions()) {
    // Each value spells its row and column, so 21 can only have come from row 2, column 1.
    grid.At(p) = p.first * 10 + p.second;
  }
  const TileGrid<int32_t> group =
      grid.Restrict(Region2DFromIntervals({0, 1}, {0, 1}));
  EXPECT_EQ(group.values(), (std::vector<int32_t>{0, 1, 10, 11}));
  const TileGrid<int32_t> inner =
      grid.Restrict(Region2DFromIntervals({2, 3}, {1, 2}));
  EXPECT_EQ(inner.values(), (std::vector<int32_t>{21, 22, 31, 32}));
  // A restricted grid keeps the tile numbers of its source instead of starting again at (0, 0), so
  // (1, 1), present in the source, is outside it.
  EXPECT_EQ(inner.At(3, 1), 31);
  EXPECT_EXIT(inner.At(1, 1), testing::ExitedWithCode(1), "");
  EXPECT_TRUE(grid.Restrict(Region2DFromIntervals(kEmptyInterval, {0, 1}))
                  .values()
                  .empty());
  // Reaching past the source's rows or columns is fatal.
  EXPECT_EXIT(grid.Restrict(Region2DFromIntervals({0, 4}, {0, 1})),
              testing::ExitedWithCode(1), "");
  // Here the rows fit and only column 4 is too far, so the column bound is tested separately from
  // the row bound above.
  EXPECT_EXIT(grid.Restrict(Region2DFromIntervals({0, 1}, {3, 4})),
              testing::ExitedWithCode(1), "");
}

TEST(TensorDistributionTest, GridIndexIsRowMajorFromTheRegionsCorner) {
  // Two rows of three tiles: rows 4..5, columns 1..3.
  TileGrid<int32_t> grid(Region2DFromIntervals({4, 5}, {1, 3}), 0);
  int32_t value = 0;
  for (const TilePosition& p : grid.Positions()) grid.At(p) = value++;
  // Index (5 - 4) * 3 + (2 - 1) = 4; the next tile, (4, 3), has index 0 * 3 + 2 = 2.
  EXPECT_EQ(grid.At(5, 2), 4);
  EXPECT_EQ(grid.At(4, 3), 2);
  // Row 3 lies just before the first row and column 0 just before the first column, so the lower
  // bounds are checked too.
  EXPECT_EXIT(grid.At(3, 2), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(grid.At(5, 0), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::model
