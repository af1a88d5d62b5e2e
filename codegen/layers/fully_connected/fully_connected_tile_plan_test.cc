#include "codegen/layers/fully_connected/fully_connected_tile_plan.h"

#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

TEST(FullyConnectedTilePlanTest, ParameterCounterByRoad) {
  struct Case {
    bool cached, in_plan;
    int32_t counter;
  };
  for (const Case& c : {Case{true, true, 13}, Case{true, false, 13},
                        Case{false, true, 15}, Case{false, false, 14}}) {
    EXPECT_EQ(FullyConnectedParameterCounter(c.cached, c.in_plan), c.counter)
        << c.cached << c.in_plan;
  }
}

model::MemoryBuffer Piece(bool holds) {
  model::TensorLayout layout;
  layout.box = {{0, 7}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  model::MemoryBuffer buffer(16, 0, layout);
  if (!holds) buffer.mutable_slice() = model::TensorLayout();
  return buffer;
}

TEST(FullyConnectedTilePlanTest, EmptyItemsAreSkippedKeepingPositions) {
  TileInfo tile;
  EXPECT_TRUE(ComputedWorkItems(tile).empty());
  tile.input_regions.emplace();
  for (bool holds : {true, false, true}) {
    tile.input_regions->emplace_back().buffer = Piece(holds);
  }
  // The third item is computed, at its own position.
  EXPECT_EQ(ComputedWorkItems(tile), (std::vector<int32_t>{0, 2}));

  LayerTileInfo tiles;
  tiles.rows = {{TileInfo(), tile}};
  EXPECT_TRUE(ComputesSeveralWorkItems(tiles));
  tiles.rows[0][1].input_regions->resize(1);
  EXPECT_FALSE(ComputesSeveralWorkItems(tiles));
}

TEST(FullyConnectedTilePlanTest, WaitsCountFromTheCurrentValues) {
  ContextFixture f;
  tiles::SyncFlags& flags = f->sync_flags();
  flags.mutable_tile_counters().At(14, 1, 2, 0) = 5;
  flags.mutable_tile_counters().At(1, 1, 2, 0) = 3;
  const tiles::SyncFlagAccess arrival =
      ParameterArrivalWait(flags, 14, {1, 2}, 0, 2);
  EXPECT_EQ(arrival.counter, 14);
  EXPECT_EQ(arrival.bank, 0);
  EXPECT_EQ(arrival.first_value, 8);
  EXPECT_EQ(arrival.loop_attribute, tiles::kPosition2Kind);
  // One load: the merged wait expects the counter as it is.
  EXPECT_EQ(MergedParameterWait(flags, {1, 2}, 1).first_value, 5);
  EXPECT_EQ(MergedParameterWait(flags, {1, 2}, 3).first_value, 3);
  EXPECT_FALSE(MergedParameterWait(flags, {1, 2}, 1).bank.has_value());
  EXPECT_EQ(MergedParameterWait(flags, {1, 2}, 1).loop_attribute,
            tiles::kPosition7Kind);
  EXPECT_EQ(ParameterReadWait(flags, {1, 2}, 0).first_value, 2);
  // Below zero the value wraps at the counter's mask.
  EXPECT_EQ(ParameterReadWait(flags, {0, 0}, 0).first_value,
            static_cast<int32_t>(flags.tile_mask()));
  EXPECT_EXIT(
      MergedParameterWait(flags, {1, 2},
                          static_cast<int32_t>(flags.tile_half_mask()) + 2),
      ::testing::ExitedWithCode(1), "");
}

TEST(FullyConnectedTilePlanTest, InPlaceRegionPutsOperandRowsFirst) {
  // 3 blocks of one operand row and 2 parameter rows (24 one-byte inputs
  // in 16-byte rows): 9 rows, the matrix from row 3 of the region.
  const InPlaceRegionLayout layout =
      LayOutInPlaceRegion(100, 9, 1, 24, 1, 16, 40, 16);
  EXPECT_EQ(layout.rows_per_z, 2);
  EXPECT_EQ(layout.blocks, 3);
  EXPECT_EQ(layout.operand_rows, 3);
  EXPECT_EQ(layout.matrix_first_row, 103);
  // Rows that are no whole number of blocks, or blocks that do not cover
  // the tile's channels.
  EXPECT_EXIT(LayOutInPlaceRegion(0, 10, 1, 24, 1, 16, 40, 16),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(LayOutInPlaceRegion(0, 9, 1, 24, 1, 16, 64, 16),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
