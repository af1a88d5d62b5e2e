#include "loops/builders/row_transfer_builders.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/builders/testing/row_nests.h"
#include "loops/builders/tile_region.h"

namespace korvex::tiles {
namespace {

using testing::Box;
using testing::Placed;
using testing::RowNest;
using testing::Sliced;

TEST(RowTransferBuildersTest, SourceTilesOfAWholeBuffer) {
  const MemoryBuffer whole = Placed(Box({0, 7}, {0, 3}, {0, 1}));
  LoopNest nest = RowNest();
  AddSourceTileLoops(nest, whole, 4, std::nullopt, false, false);
  ASSERT_EQ(nest.size(), 1);
  EXPECT_EQ(nest.loops[0].ToString(),
            "(innermost = 0; innermost < 16; innermost += 4)");
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->value, 16);
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->alternate_value, 16);
  LoopNest tiled = RowNest();
  AddSourceTileLoops(tiled, whole, 4, 3, false, false);
  EXPECT_EQ(tiled.loops[1].ToString(),
            "(source_tiles = 0; source_tiles < 48; source_tiles += 16)");
  LoopNest one = RowNest();
  AddSourceTileLoops(one, whole, 4, 1, false, false);
  EXPECT_EQ(one.size(), 1);
}

TEST(RowTransferBuildersTest, SourceTilesMergeOnlyWholeDimensions) {
  const MemoryBuffer buffer = Placed(Box({0, 7}, {0, 3}, {0, 3}));
  LoopNest z_whole = RowNest();
  AddSourceTileLoops(z_whole, Sliced(buffer, Box({0, 7}, {0, 1}, {0, 3})), 2,
                     std::nullopt, false, false);
  EXPECT_EQ(z_whole.size(), 3);  // innermost, y, batch
  LoopNest z_part = RowNest();
  AddSourceTileLoops(z_part, Sliced(buffer, Box({0, 3}, {0, 3}, {0, 3})), 1,
                     std::nullopt, false, false);
  EXPECT_EQ(z_part.size(), 4);  // innermost, x, y, batch
  EXPECT_EQ(z_part.loops[0].Trip(), 1);
  LoopNest refused = RowNest();
  EXPECT_EXIT(AddSourceTileLoops(refused, buffer, 1, 2, false, true),
              ::testing::ExitedWithCode(1), "");
}

TEST(RowTransferBuildersTest, RepeatBatchNeedsWholePasses) {
  LoopNest nest = RowNest();
  TtuTransferShape shape{3, 1, 0, 0, 1};
  EXPECT_EXIT(
      AddInnermostRepeatBatchLoops(nest, Placed(Box({0, 15})), 1, shape),
      ::testing::ExitedWithCode(1), "");
}

TEST(RowTransferBuildersTest, TransferShapes) {
  LoopNest even = RowNest();
  AddSourceTileLoops(even, Placed(Box({0, 15}, {0, 1})), 4, std::nullopt, false,
                     false);
  even.AddRepeatLoop(3);
  const TtuTransferShape whole = TtuLoopShape(even);
  EXPECT_EQ(whole.rows, 4);
  EXPECT_EQ(whole.count, 1);
  EXPECT_EQ(whole.last_count, 0);
  EXPECT_EQ(whole.outer_count, 6);

  LoopNest split = RowNest();
  split.AddLoop(NestLoop("a", 0, 4, 1, true));
  split.AddLoop(NestLoop("b", 0, 2, 1, true));
  split.AddLoop(NestLoop("c", 0, 2, 1, true));
  split.loops[0].attributes.Set(kAccessBytesKind);
  split.loops[2].attributes.Set(kAccessBytesKind);
  split.SetAttribute16(8, 4);
  EXPECT_EXIT(TtuLoopShape(split), ::testing::ExitedWithCode(1), "");
}

TEST(RowTransferBuildersTest, DummyStepsOfARing) {
  RingLoopNest ring;
  ring.row_width = 4;
  AddDummyLoop(ring, Placed(Box({0, 39})), 2, 40, 2);
  ASSERT_EQ(ring.size(), 1);
  EXPECT_EQ(ring.steps_before, 2);
  EXPECT_EQ(ring.steps_after, 2);
  EXPECT_TRUE(ring.loops[0].attributes.Has(kRingPositionKind));
  RingLoopNest past;
  past.row_width = 4;
  AddDummyLoop(past, Placed(Box({0, 39})), 2, 40, 5);
  EXPECT_EQ(past.size(), 0);
  EXPECT_EQ(past.steps_before, 5);
  EXPECT_EQ(past.steps_after, 0);
  EXPECT_TRUE(past.nest_attributes.Has(kRingPositionKind));
}

TEST(RowTransferBuildersTest, PartialReplicateNeedsAContiguousSlice) {
  const MemoryBuffer buffer = Placed(Box({0, 15}, {0, 3}));
  LoopNest nest = RowNest();
  EXPECT_EXIT(AddPartialReplicateLoops(
                  nest, Sliced(buffer, Box({0, 7}, {0, 1})), 16, 2, 8),
              ::testing::ExitedWithCode(1), "");
  LoopNest good = RowNest();
  AddPartialReplicateLoops(good, Sliced(buffer, Box({0, 7}, {1, 1})), 16, 2, 9);
  EXPECT_EQ(good.loops[2].ToString(), "(wm_row = 0; wm_row < 6; wm_row += 2)");
  EXPECT_EQ(good.loops[0].alternate_end->end, 1);
}

TEST(RowTransferBuildersTest, PartialReplicateUnlessWideRowsAreFull) {
  MemoryBuffer narrow = Placed(Box({0, 31}), 4, 0, 64);
  narrow.SetSlice(narrow.allocated());
  // 8 lines of 4 bytes fill a 32-byte wide row.
  const TensorMemoryBuffer full = testing::Parameters(32, 4, 16, 8, 4, 8, 1);
  const LoopNest plain = InitPartialReplicate(narrow, full, false);
  EXPECT_EQ(plain.base, 16);
  EXPECT_EQ(plain.address_mode, 2);
  EXPECT_EQ(plain.loops[0].name, "z");
  // Asked for, or with a wide row only partly used: partial and replicate.
  // Asked for, one narrow row at a time replicated over a wide row's 8
  // cells, for each of the 4 wide rows; half-used rows, the 8 cells' rows a
  // wide row at a time, over the cells of all 4 wide rows.
  const auto loops = [](const LoopNest& nest) {
    std::vector<std::string> text;
    for (const NestLoop& loop : nest.loops) text.push_back(loop.ToString());
    return text;
  };
  EXPECT_THAT(loops(InitPartialReplicate(narrow, full, true)),
              ::testing::ElementsAre(
                  "(partial = 0; partial < 1; partial += 1)",
                  "(replicate = 0; replicate < 8; replicate += 1) [no_addr]",
                  "(wm_row = 0; wm_row < 4; wm_row += 1)"));
  EXPECT_THAT(loops(InitPartialReplicate(
                  narrow, testing::Parameters(64, 4, 16, 8, 4, 8, 1), false)),
              ::testing::ElementsAre(
                  "(partial = 0; partial < 8; partial += 1)",
                  "(replicate = 0; replicate < 1; replicate += 1) [no_addr]",
                  "(wm_row = 0; wm_row < 32; wm_row += 8)"));
}

TEST(RowTransferBuildersTest, RepeatedCopyStepsByTheGivenRows) {
  MemoryBuffer narrow = Placed(Box({0, 31}), 4, 0, 64);
  narrow.SetSlice(narrow.allocated());
  // Full wide rows: the innermost loop in steps of two rows, then repeat.
  const LoopNest full = InitForRepeatedCopy(
      narrow, 2, testing::Parameters(32, 4, 16, 8, 4, 8, 1), 3);
  EXPECT_EQ(full.base, 16);
  EXPECT_EQ(full.address_mode, 2);
  ASSERT_EQ(full.size(), 2);
  EXPECT_EQ(full.loops[0].ToString(),
            "(innermost = 0; innermost < 8; innermost += 2)");
  EXPECT_EQ(full.loops[1].name, "repeat");
  EXPECT_EQ(full.TripCount(1), 3);
  EXPECT_EQ(full.AttributeValue(kAccessBytesKind)->value, 8);
  // Half-used wide rows: the partial form.
  const LoopNest partial = InitForRepeatedCopy(
      narrow, 2, testing::Parameters(64, 4, 16, 8, 4, 8, 1), 1);
  ASSERT_EQ(partial.size(), 3);
  EXPECT_EQ(partial.loops[0].name, "partial");
  EXPECT_EQ(partial.loops[1].name, "wm_row");
  EXPECT_EQ(partial.AttributeValue(kAccessBytesKind)->value, 8);
}

TEST(RowTransferBuildersTest, NarrowToWide) {
  const TensorMemoryBuffer wide = testing::Parameters(32, 4, 16, 8, 4, 8, 1);
  LoopNest nest = RowNest();
  AddNarrowToWideLoops(nest, Placed(Box({0, 15}, {0, 3})), wide, std::nullopt);
  // z rows fill whole wide rows: no alternate end.
  for (const NestLoop& loop : nest.loops) {
    EXPECT_FALSE(loop.alternate_end.has_value()) << loop.name;
  }
  EXPECT_TRUE(nest.loops[2].attributes.Has(kRowTransferKind));
  LoopNest refused = RowNest(8);
  EXPECT_EXIT(AddNarrowToWideLoops(refused, Placed(Box({0, 15}), 8), wide,
                                   std::nullopt),
              ::testing::ExitedWithCode(1), "");
}

TEST(RowTransferBuildersTest, PrologueOnlyWithRowsBefore) {
  LoopNest none = RowNest();
  AddInnermostXYOutZZOutLoopsB(none, 0, 2, 8, 3, 4, 2, 1);
  EXPECT_FALSE(none.prologue.has_value());
  EXPECT_EQ(none.FindAttributeLoop(kPrologueKind), std::nullopt);
  LoopNest some = RowNest();
  AddInnermostXYOutZZOutLoopsB(some, 1, 2, 8, 3, 4, 2, 2);
  ASSERT_TRUE(some.prologue.has_value());
  EXPECT_EQ(some.prologue->size, 1);
  EXPECT_TRUE(some.loops[1].attributes.Has(kPrologueKind));
}

TEST(TileRegionTest, OffsetsAndCounts) {
  const TileRegion region("r", Box({0, 3}, {0, 0}, {0, 2}, {0, 1}), 2, {0, 0},
                          100);
  const model::TensorBox all = region.record().box;
  EXPECT_EQ(region.OffsetOf(all), 100);
  EXPECT_EQ(region.EndOffsetOf(all), 100 + 4 * 1 * 3 * 2 * 2);
  const TileRegion wide("w", Box({0, 1}, {0, 1}, {0, 1}), 1, {0, 0}, 0);
  EXPECT_EQ(wide.Count(6), 3);
  const TileRegion point("p", Box({0, 1}), 1, {0, 0}, 0);
  EXPECT_EQ(point.Count(6), 1);
}

TEST(TileRegionTest, StridesAccumulate) {
  ChipConfig config;
  TileStride stride(config, {2, 3, 1, 1, 2});
  stride.Advance({2, 3, 1, 1, 2});
  EXPECT_EQ(stride.bytes, 112);
  EXPECT_EQ(stride.transfers, 16);
}

}  // namespace
}  // namespace korvex::tiles
