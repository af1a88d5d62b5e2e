/*
 * Checks the redistribution questions on small hand-built distributions, mostly on a 4 x 4 tile
 * region. Helpers build the chip config, replicated distributions and scatter pairs; pieces vary
 * only in z, so an expectation can be worked out from tile positions and z intervals. The
 * threshold cases step across a limit, and the death tests expect a fatal error to exit with code
 * 1.
 */
#include "model/shapes/redistribution_checks.h"

#include <tuple>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

// Leaves the tile rows and columns at the config's defaults. The tests that expect true on a 4 x 4
// region therefore need those defaults to be 4 and 4.
ChipConfig MeshChip(int variant = 7) {
  ChipConfig config;
  config.mutable_interconnect()->set_mesh_enabled(true);
  config.set_chip_variant(static_cast<ChipVariant>(variant));
  return config;
}

// Both ends are inclusive and the other three dimensions hold index 0 alone, so Z(0, 63) has 64
// elements.
Region Z(int32_t first, int32_t last) {
  return RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {first, last});
}

TensorDistribution Empty4x4() {
  return TensorDistribution(Region2DFromIntervals({0, 3}, {0, 3}));
}

TensorDistribution ReplicatedOn(std::vector<TilePosition> tiles) {
  TensorDistribution d = Empty4x4();
  for (const auto& p : tiles) d.pieces.At(p).push_back(Z(0, 63));
  return d;
}

std::vector<TilePosition> AllTiles() { return Empty4x4().pieces.Positions(); }

TEST(CanBroadcastTest, ReplicatedSourceMustSitOnOneTile) {
  const TensorDistribution target = ReplicatedOn(AllTiles());
  EXPECT_TRUE(CanBroadcast(ReplicatedOn({{0, 0}}), target, MeshChip()));
  EXPECT_TRUE(CanBroadcast(ReplicatedOn({{1, 2}}), target, MeshChip(8)));
  EXPECT_FALSE(
      CanBroadcast(ReplicatedOn({{0, 0}, {0, 1}}), target, MeshChip()));
  for (int variant : {6, 9}) {
    EXPECT_FALSE(
        CanBroadcast(ReplicatedOn({{0, 0}}), target, MeshChip(variant)));
  }
  ChipConfig no_mesh = MeshChip();
  no_mesh.mutable_interconnect()->set_mesh_enabled(false);
  EXPECT_FALSE(CanBroadcast(ReplicatedOn({{0, 0}}), target, no_mesh));
  // A target held on one tile needs no broadcast.
  EXPECT_FALSE(
      CanBroadcast(ReplicatedOn({{0, 0}}), ReplicatedOn({{0, 0}}), MeshChip()));
}

// The target must span the chip's tile rows and columns, not the other way
// round: 2 rows of 4 tiles.
TEST(CanBroadcastTest, TheTargetSpansTheRowsAndColumnsOfTheChip) {
  ChipConfig config = MeshChip();
  config.mutable_tile_config()->set_tile_rows(2);
  config.mutable_tile_config()->set_tile_columns(4);
  // Source and target share their tile region in both rounds, so only the comparison with the chip
  // decides: 4 x 2 has as many tiles as 2 x 4 and still must fail.
  for (const auto& [rows, columns, spans] :
       std::vector<std::tuple<int, int, bool>>{{2, 4, true}, {4, 2, false}}) {
    const Region2D tiles =
        Region2DFromIntervals({0, rows - 1}, {0, columns - 1});
    TensorDistribution source(tiles);
    source.pieces.At(0, 0).push_back(Z(0, 63));
    TensorDistribution target(tiles);
    for (const TilePosition& p : target.pieces.Positions()) {
      target.pieces.At(p).push_back(Z(0, 63));
    }
    EXPECT_EQ(CanBroadcast(source, target, config), spans)
        << rows << " x " << columns;
  }
}

TEST(CanBroadcastDeathTest, TileRegionsMustAgree) {
  TensorDistribution other(Region2DFromIntervals({0, 1}, {0, 3}));
  EXPECT_EXIT(CanBroadcast(other, Empty4x4(), MeshChip()),
              ::testing::ExitedWithCode(1), "^Internal error");
}

TEST(ReachableAlongLinesTest, RowsAndColumnsOnly) {
  TensorDistribution source = Empty4x4();
  source.pieces.At(0, 3).push_back(Z(0, 63));
  TensorDistribution same_row = Empty4x4();
  same_row.pieces.At(0, 0).push_back(Z(0, 31));
  EXPECT_TRUE(DistributionReachableAlongLines(source, same_row));
  // Tile (1, 0) shares neither its row nor its column with the source on (0, 3), so its data stays
  // uncovered although the source holds it.
  TensorDistribution diagonal = Empty4x4();
  diagonal.pieces.At(1, 0).push_back(Z(0, 31));
  EXPECT_FALSE(DistributionReachableAlongLines(source, diagonal));
}

TEST(OverlapDistanceClassTest, DiagonalNeighboursAreNear) {
  TensorDistribution source = Empty4x4();
  source.pieces.At(1, 1).push_back(Z(0, 63));
  TensorDistribution target = Empty4x4();
  target.pieces.At(1, 1).push_back(Z(0, 15));
  target.pieces.At(2, 2).push_back(Z(16, 31));
  EXPECT_EQ(OverlapDistanceClass(source, target), 1);
  // Row 3 is two rows from the source's row 1, which turns the answer to 2 while the near overlaps
  // stay in place.
  target.pieces.At(3, 1).push_back(Z(32, 47));
  EXPECT_EQ(OverlapDistanceClass(source, target), 2);
  TensorDistribution apart = Empty4x4();
  apart.pieces.At(0, 0).push_back(Z(100, 101));
  EXPECT_EXIT(OverlapDistanceClass(source, apart), ::testing::ExitedWithCode(1),
              "^Internal error");
}

// A source of `elements` z values on tile (0, 0) and a target that spreads
// them over rows [0, rows) and columns [0, columns).
struct ScatterCase {
  TensorDistribution source = Empty4x4();
  TensorDistribution target = Empty4x4();
};

// The share is rounded up and the last tile takes what is left: 2000 elements on 3 x 3 tiles give
// 223 each, and tile (2, 2) gets 1784..1999, which is 216. Tiles are filled row by row.
ScatterCase Spread(int32_t elements, int32_t rows, int32_t columns) {
  ScatterCase c;
  c.source.pieces.At(0, 0).push_back(Z(0, elements - 1));
  const int32_t tiles = rows * columns;
  const int32_t share = (elements + tiles - 1) / tiles;
  for (int32_t t = 0; t < tiles; ++t) {
    const int32_t first = t * share;
    const int32_t last = std::min(elements, first + share) - 1;
    c.target.pieces.At(t / columns, t % columns).push_back(Z(first, last));
  }
  return c;
}

TEST(ShouldScatterTest, Thresholds) {
  const ChipConfig config = MeshChip();
  // Tiles in row 2 or column 2 are two away from the source and nine tiles are active, so the
  // memory limit alone decides between this case and the next.
  ScatterCase wide = Spread(2000, 3, 3);
  EXPECT_TRUE(ShouldScatter(wide.source, wide.target, config, 16000, 2));
  // Four copies of 2000 two-byte elements need 16000 bytes.
  EXPECT_FALSE(ShouldScatter(wide.source, wide.target, config, 15999, 2));
  ScatterCase small = Spread(1023, 3, 3);
  EXPECT_FALSE(ShouldScatter(small.source, small.target, config, 1 << 20, 1));
  ScatterCase just_enough = Spread(1024, 3, 3);
  EXPECT_TRUE(ShouldScatter(just_enough.source, just_enough.target, config,
                            1 << 20, 1));
  // An active rectangle of six tiles is too small, one of eight passes.
  ScatterCase six = Spread(2000, 2, 3);
  // Column 2 is two tiles from the source, so the distance test lets this case through and the
  // tile count refuses it.
  six.target.pieces.At(0, 0).front() = Z(0, 999);
  six.target.pieces.At(1, 2).front() = Z(1000, 1999);
  EXPECT_FALSE(ShouldScatter(six.source, six.target, config, 1 << 20, 1));
  ScatterCase eight = Spread(2000, 2, 4);
  EXPECT_TRUE(ShouldScatter(eight.source, eight.target, config, 1 << 20, 1));
}

TEST(ShouldScatterTest, ReplicatedOrNearTargetsDoNotScatter) {
  const ChipConfig config = MeshChip();
  // No tile of a 2 x 2 spread is more than one away from (0, 0), so the distance test refuses
  // before the tile count does.
  ScatterCase near = Spread(2000, 2, 2);
  EXPECT_FALSE(ShouldScatter(near.source, near.target, config, 1 << 20, 1));
  const TensorDistribution replicated = ReplicatedOn(AllTiles());
  TensorDistribution source = Empty4x4();
  source.pieces.At(0, 0).push_back(Z(0, 2047));
  EXPECT_FALSE(ShouldScatter(source, replicated, config, 1 << 20, 1));
  ScatterCase wide = Spread(2000, 3, 3);
  EXPECT_FALSE(
      ShouldScatter(wide.source, wide.target, ChipConfig(), 1 << 20, 1));
  // A source that holds on every tile what the target wants there covers
  // it locally.
  TensorDistribution covering = Empty4x4();
  for (const TilePosition& p : wide.target.NonEmptyPositions()) {
    covering.pieces.At(p).push_back(Z(0, 1999));
  }
  EXPECT_FALSE(ShouldScatter(covering, wide.target, config, 1 << 20, 1));
}

}  // namespace
}  // namespace korvex::model
