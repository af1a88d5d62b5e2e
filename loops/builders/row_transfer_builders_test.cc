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

TEST(RowTransferBuildersTest, SourceTileRunsStartAtTheSliceAndStepByImages) {
  const MemoryBuffer buffer = Placed(Box({0, 7}, {0, 3}, {0, 1}, {0, 1}));
  // The second image: all of it in one run of 16 rows from row 16, the
  // last access of 16 mod 3 rows.
  LoopNest second = RowNest();
  AddSourceTileLoops(second,
                     Sliced(buffer, Box({0, 7}, {0, 3}, {0, 1}, {1, 1})), 3,
                     std::nullopt, false, false);
  ASSERT_EQ(second.size(), 1);
  EXPECT_EQ(second.loops[0].ToString(),
            "(innermost = 16; innermost < 34; innermost += 3)");
  EXPECT_EQ(second.AttributeValue(kAccessBytesKind)->value, 12);
  EXPECT_EQ(second.AttributeValue(kAccessBytesKind)->alternate_value, 4);
  // Half of z: x, y and the images walk by their strides in rows.
  LoopNest half = RowNest();
  AddSourceTileLoops(half, Sliced(buffer, Box({0, 3}, {0, 3}, {0, 1}, {0, 1})),
                     1, std::nullopt, false, false);
  ASSERT_EQ(half.size(), 4);
  EXPECT_EQ(half.loops[3].ToString(), "(batch = 0; batch < 32; batch += 16)");
  // A y slice keeps the images apart.
  LoopNest part_y = RowNest();
  AddSourceTileLoops(part_y,
                     Sliced(buffer, Box({0, 7}, {0, 3}, {1, 1}, {0, 1})), 2,
                     std::nullopt, false, false);
  ASSERT_EQ(part_y.size(), 2);
  EXPECT_EQ(part_y.loops[0].ToString(),
            "(innermost = 8; innermost < 16; innermost += 2)");
  EXPECT_EQ(part_y.loops[1].ToString(), "(batch = 0; batch < 32; batch += 16)");
  // Marking y walks y and the images on their own, y marked.
  LoopNest marked = RowNest();
  AddSourceTileLoops(marked, buffer, 4, std::nullopt, false, true);
  ASSERT_EQ(marked.size(), 3);
  EXPECT_EQ(marked.loops[0].ToString(),
            "(innermost = 0; innermost < 8; innermost += 4)");
  EXPECT_EQ(marked.loops[1].ToString(), "(y = 0; y < 16; y += 8)");
  EXPECT_TRUE(marked.loops[1].attributes.Has(kPosition5Kind));
  EXPECT_EQ(marked.loops[2].name, "batch");
}

TEST(RowTransferBuildersTest, RepeatBatchAdvancesByWholePasses) {
  // Passes of 2 x 2 rows over 8 rows.
  LoopNest nest = RowNest();
  AddInnermostRepeatBatchLoops(nest, Placed(Box({0, 15}, {0, 1})), 2,
                               TtuTransferShape{2, 2, 0, 0, 1});
  EXPECT_EQ(nest.ToString(),
            "(innermost = 0; innermost < 4; innermost += 2) "
            "(repeat = 0; repeat < 8; repeat += 4) @ 0");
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

  // Row loops 1 and 2 of a nest whose loop 0 runs 3 times: 3 of the 24
  // transfers are the last ones; with row ending early at 2 rows on the
  // last rep, 15 transfers in all.
  LoopNest rows = RowNest();
  rows.AddLoop(NestLoop("l", 0, 3, 1, true));
  rows.AddLoop(NestLoop("row", 0, 4, 1, true));
  rows.AddLoop(NestLoop("rep", 0, 2, 1, true));
  rows.AddLoop(NestLoop("out", 0, 5, 1, false));
  rows.loops[1].attributes.Set(kAccessBytesKind);
  rows.loops[2].attributes.Set(kAccessBytesKind);
  rows.SetAttribute16(8, 4);
  TtuTransferShape shape = TtuLoopShape(rows);
  EXPECT_EQ(shape.rows, 2);
  EXPECT_EQ(shape.last_rows, 1);
  EXPECT_EQ(shape.count, 24 - 3);
  EXPECT_EQ(shape.last_count, 3);
  EXPECT_EQ(shape.outer_count, 5);
  rows.SetAlternateEnd(2, 1, 2);
  shape = TtuLoopShape(rows);
  EXPECT_EQ(shape.count, 24 + 3 * (2 - 4 - 1));
  EXPECT_EQ(shape.last_count, 3);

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

TEST(RowTransferBuildersTest, RepeatPartialLoopsOfASmallSlice) {
  // A 4-byte slice under a 16-byte wide row: the slice repeated 4 times
  // per wide row, 8 copies in all.
  LoopNest nest = RowNest();
  AddRepeatPartialLoops(nest, Placed(Box({0, 3})), 1, 16, 8);
  EXPECT_EQ(nest.ToString(),
            "(buffer = 0; buffer < 1; buffer += 1) "
            "(inner_repeat = 0; inner_repeat < 4; inner_repeat += 1) [no_addr] "
            "(outer_repeat = 0; outer_repeat < 2; outer_repeat += 1) [no_addr] "
            "@ 0");
  EXPECT_TRUE(nest.loops[2].attributes.Has(kRowTransferKind));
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

  // 12 z elements in wide rows of 8: the last wide row takes half, so "zz"
  // ends after one of its two steps there, and "zzz" covers two rows.
  LoopNest rest = RowNest();
  AddNarrowToWideLoops(rest, Placed(Box({0, 11}, {0, 3})), wide, std::nullopt);
  EXPECT_EQ(rest.loops[1].ToString(), "(zz = 0; zz < 2(1:3); zz += 1)");
  EXPECT_EQ(rest.loops[3].ToString(), "(zzz = 0; zzz < 4; zzz += 2)");
  EXPECT_TRUE(rest.loops[3].attributes.Has(kPosition3Kind));

  // Y blocks: two rows of y in each block, blocks 4 rows apart.
  LoopNest blocked = RowNest();
  AddNarrowToWideLoops(blocked, Placed(Box({0, 15}, {0, 3}, {0, 7})), wide,
                       YBlocking{2, 4, 2});
  EXPECT_EQ(blocked.loops[3].ToString(), "(y = 0; y < 32; y += 16)");
  EXPECT_EQ(blocked.loops[4].ToString(), "(yy = 0; yy < 128; yy += 64)");
  EXPECT_TRUE(blocked.loops[4].attributes.Has(kPosition5Kind));
}

TEST(RowTransferBuildersTest, ParameterBatchEndsTheLastXBlockEarly) {
  // Ten x positions of a 4-byte z line over wide rows of 8 z_out groups:
  // blocks of 8, the second holding 2.
  const TensorMemoryBuffer wide = testing::Parameters(32, 4, 16, 8, 4, 8, 1);
  LoopNest nest = RowNest();
  AddParameterBatchLoops(nest, Placed(Box({0, 3}, {0, 9})), wide, 3);
  EXPECT_EQ(nest.loops[0].ToString(), "(x = 0; x < 8(2:2); x += 1)");
  EXPECT_EQ(nest.loops[2].ToString(), "(xx = 0; xx < 16; xx += 8)");
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->value, 4);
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
