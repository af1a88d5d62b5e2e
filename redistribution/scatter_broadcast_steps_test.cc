#include "redistribution/scatter_broadcast_steps.h"

#include <vector>

#include "gtest/gtest.h"
#include "model/shapes/region.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::Region;
using model::TensorDistribution;

constexpr int32_t kNarrowBytes = 196608;

ChipConfig BroadcastChip() {
  ChipConfig config;
  config.mutable_interconnect()->set_mesh_enabled(true);
  config.set_chip_variant(static_cast<ChipVariant>(7));
  config.mutable_tile_config()->set_tile_rows(4);
  config.mutable_tile_config()->set_tile_columns(4);
  return config;
}

TensorDistribution Empty(int rows, int columns) {
  return TensorDistribution(
      model::Region2DFromIntervals({0, rows - 1}, {0, columns - 1}));
}

Region Box(Interval y, Interval x, Interval z) {
  return model::RegionFromIntervals({0, 0}, y, x, z);
}

// A 32 x 32 x z tensor on 4 x 4 tiles: tile (r, c) holds x block r and z
// block c (split in two dimensions).
TensorDistribution SplitInXAndZ(int32_t z) {
  TensorDistribution d = Empty(4, 4);
  const int32_t zb = z / 4;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const int32_t z_last = c == 3 ? z - 1 : (c + 1) * zb - 1;
      d.pieces.At(r, c).push_back(
          Box({0, 31}, {r * 8, r * 8 + 7}, {c * zb, z_last}));
    }
  }
  return d;
}

// The same tensor split over all 16 tiles along z only.
TensorDistribution SplitInZ(int32_t z) {
  TensorDistribution d = Empty(4, 4);
  const int32_t zb = z / 16;
  for (int t = 0; t < 16; ++t) {
    const int32_t z_last = t == 15 ? z - 1 : (t + 1) * zb - 1;
    d.pieces.At(t / 4, t % 4)
        .push_back(Box({0, 31}, {0, 31}, {t * zb, z_last}));
  }
  return d;
}

TEST(ScatterBroadcastStepsTest, NothingWhenRowsAndColumnsHoldTheTarget) {
  const TensorDistribution d = SplitInXAndZ(64);
  EXPECT_TRUE(
      MakeScatterOrBroadcastStep("m", BroadcastChip(), kNarrowBytes, 1, d, d)
          .empty());
}

TEST(ScatterBroadcastStepsTest, BroadcastUpToTheElementLimit) {
  // 32 x 32 x 64 = 65536 elements: broadcast, every tile holds the bounds.
  const auto steps = MakeScatterOrBroadcastStep(
      "m", BroadcastChip(), kNarrowBytes, 1, SplitInXAndZ(64), SplitInZ(64));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps.front().name, "m.bcast");
  EXPECT_EQ(steps.front().kind, kBroadcastStep);
  for (const auto& p : steps.front().distribution.pieces.Positions()) {
    ASSERT_EQ(steps.front().distribution.pieces.At(p).size(), 1u);
    EXPECT_TRUE(
        model::RegionSameBounds(steps.front().distribution.pieces.At(p)[0],
                                Box({0, 31}, {0, 31}, {0, 63})));
  }

  // One more z plane: no broadcast; the scatter test decides next, and
  // without room for the scatter buffers a gather follows.
  const auto scatter = MakeScatterOrBroadcastStep(
      "m", BroadcastChip(), kNarrowBytes, 1, SplitInXAndZ(65), SplitInZ(65));
  ASSERT_EQ(scatter.size(), 1u);
  EXPECT_EQ(scatter.front().name, "m.scatter");
  EXPECT_EQ(scatter.front().kind, kScatterStep);
  EXPECT_EQ(scatter.front().distribution, SplitInZ(65));
  const auto gather = MakeScatterOrBroadcastStep(
      "m", BroadcastChip(), 1000, 1, SplitInXAndZ(65), SplitInZ(65));
  ASSERT_EQ(gather.size(), 1u);
  EXPECT_EQ(gather.front().name, "m.gather");
  EXPECT_EQ(gather.front().kind, kIdentityStep);
}

TEST(ScatterBroadcastStepsTest, TargetWithAnEmptyColumnIsNeverBroadcast) {
  TensorDistribution target = SplitInZ(64);
  for (int r = 0; r < 4; ++r) target.pieces.At(r, 3).clear();
  const auto steps = MakeScatterOrBroadcastStep("m", BroadcastChip(), 1000, 1,
                                                SplitInXAndZ(64), target);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_NE(steps.front().kind, kBroadcastStep);
}

TEST(ScatterBroadcastStepsTest, SourceSplitInOneDimensionIsNeverBroadcast) {
  // The tensor split in x only over the 16 tiles.
  TensorDistribution source = Empty(4, 4);
  for (int t = 0; t < 16; ++t) {
    source.pieces.At(t / 4, t % 4)
        .push_back(Box({0, 31}, {2 * t, 2 * t + 1}, {0, 63}));
  }
  const auto steps = MakeScatterOrBroadcastStep(
      "m", BroadcastChip(), kNarrowBytes, 1, source, SplitInZ(64));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_NE(steps.front().kind, kBroadcastStep);
}

TEST(ScatterBroadcastStepsTest, GatherKeepsWhatATileAlreadyHolds) {
  // Tile (0, 0) holds the z 0..3 it wants; tile (1, 0) wants the z 4..7
  // that tile (1, 1) of its row holds.
  TensorDistribution source = Empty(2, 2);
  source.pieces.At(0, 0).push_back(Box({0, 0}, {0, 0}, {0, 3}));
  source.pieces.At(1, 1).push_back(Box({0, 0}, {0, 0}, {4, 7}));
  TensorDistribution target = Empty(2, 2);
  target.pieces.At(0, 0).push_back(Box({0, 0}, {0, 0}, {0, 3}));
  target.pieces.At(1, 0).push_back(Box({0, 0}, {0, 0}, {4, 7}));
  const auto steps = MakeGatherStep("g", source, target, false);
  ASSERT_EQ(steps.size(), 1u);
  const auto& pieces = steps.front().distribution.pieces;
  ASSERT_EQ(pieces.At(0, 0).size(), 1u);
  EXPECT_TRUE(
      model::RegionSameBounds(pieces.At(0, 0)[0], Box({0, 0}, {0, 0}, {0, 3})));
  ASSERT_EQ(pieces.At(1, 0).size(), 1u);
  EXPECT_TRUE(
      model::RegionSameBounds(pieces.At(1, 0)[0], Box({0, 0}, {0, 0}, {4, 7})));
  EXPECT_TRUE(pieces.At(0, 1).empty());
  EXPECT_TRUE(pieces.At(1, 1).empty());
}

TEST(ScatterBroadcastStepsTest, GatherAlongRowsOrColumns) {
  // A 2 x 2 (y, x) tensor, tile (r, c) holding element (r, c); every tile
  // wants all of it.
  TensorDistribution source = Empty(2, 2);
  TensorDistribution target = Empty(2, 2);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      source.pieces.At(r, c).push_back(Box({r, r}, {c, c}, {0, 0}));
      target.pieces.At(r, c).push_back(Box({0, 1}, {0, 1}, {0, 0}));
    }
  }
  const auto rows = MakeGatherStep("g", source, target, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().name, "g.gather");
  const auto columns = MakeGatherStep("g", source, target, true);
  ASSERT_EQ(columns.size(), 1u);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      const Region& along_row = rows.front().distribution.pieces.At(r, c).at(0);
      EXPECT_TRUE(
          model::RegionSameBounds(along_row, Box({r, r}, {0, 1}, {0, 0})));
      EXPECT_EQ(along_row.box, model::MakeStridedBox(along_row));
      const Region& along_column =
          columns.front().distribution.pieces.At(r, c).at(0);
      EXPECT_TRUE(
          model::RegionSameBounds(along_column, Box({0, 1}, {c, c}, {0, 0})));
    }
  }
  // The full step chooses rows: each source row merges into one region.
  const auto chosen =
      MakeScatterOrBroadcastStep("g", ChipConfig(), 0, 1, source, target);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen.front().distribution, rows.front().distribution);
}

TEST(ScatterBroadcastStepsTest, GatherOfInterleavedLinesTakesWhatTheLineHolds) {
  // Elements y = 0..7 dealt out in turn: tile (r, c) holds every y with
  // y % 2 == c and y / 2 % 2 == r. Tile row 0 wants y 0..3, row 1 y 4..7.
  // The hull a tile would gather along its column, y 0..3 on tile (0, 0),
  // holds y 3, which neither tile row 0 nor tile column 0 holds.
  TensorDistribution source = Empty(2, 2);
  TensorDistribution target = Empty(2, 2);
  for (int y = 0; y < 8; ++y) {
    source.pieces.At(y / 2 % 2, y % 2).push_back(Box({y, y}, {0, 0}, {0, 0}));
  }
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      target.pieces.At(r, c).push_back(Box({4 * r, 4 * r + 3}, {0, 0}, {0, 0}));
    }
  }
  const auto steps = MakeGatherStep("g", source, target, true);
  ASSERT_EQ(steps.size(), 1u);
  // Each tile gathers, packed, the part of its row's target that its tile
  // column holds; the tiles of the row together hold all of it.
  const int32_t held[2][2][2] = {{{0, 2}, {1, 3}}, {{4, 6}, {5, 7}}};
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      const std::vector<Region>& pieces =
          steps.front().distribution.pieces.At(r, c);
      ASSERT_EQ(pieces.size(), 2u) << r << "," << c;
      for (int k = 0; k < 2; ++k) {
        const int32_t y = held[r][c][k];
        EXPECT_TRUE(
            model::RegionSameBounds(pieces[k], Box({y, y}, {0, 0}, {0, 0})))
            << r << "," << c << ": " << model::RegionToString(pieces[k]);
        EXPECT_EQ(pieces[k].box.offset, k);
      }
    }
  }
}

TEST(ScatterBroadcastStepsTest, GatherWithNothingToCollect) {
  TensorDistribution source = Empty(2, 2);
  source.pieces.At(0, 0).push_back(Box({0, 0}, {0, 0}, {0, 3}));
  TensorDistribution target = Empty(2, 2);
  target.pieces.At(1, 1).push_back(Box({0, 0}, {0, 0}, {4, 7}));
  EXPECT_TRUE(MakeGatherStep("g", source, target, false).empty());
}

TEST(ScatterBroadcastStepsDeathTest, GridsMustAgree) {
  EXPECT_EXIT(MakeGatherStep("g", Empty(2, 2), Empty(4, 4), false),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
