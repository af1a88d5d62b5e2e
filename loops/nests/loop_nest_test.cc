/*
 * Checks how a nest finds loops by marker, counts iterations, splits a walk for a double buffer,
 * keeps paired attribute values and prints itself. The first loop added has index 0 and is the
 * innermost; the index one past the last loop stands for the nest itself, and masks use the same
 * numbering. EXPECT_EXIT runs its call in a child process, so a fatal check leaves the test's own
 * nest unchanged.
 */
#include "loops/nests/loop_nest.h"

#include <optional>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::tiles {
namespace {

TEST(LoopNestTest, PositionsOfAnEmptyNest) {
  LoopNest nest;
  nest.nest_attributes.Set(kPosition2Kind);
  // With no loops the nest itself has index 0, so both lookups give 0 and its mark is bit 0. The
  // innermost position needs no mark of its own here.
  EXPECT_EQ(nest.FindLoopWithAttribute(2), 0);
  EXPECT_EQ(nest.FindLoopWithAttribute(kInnermostLoopPosition), 0);
  EXPECT_EQ(nest.AttributeMask(kPosition2Kind), 1u);
}

TEST(LoopNestDeathTest, PositionsMustBeMarkedOnce) {
  LoopNest nest;
  nest.AddIndexLoop(4);
  EXPECT_EXIT(nest.FindLoopWithAttribute(kInvalidLoopPosition),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(nest.FindLoopWithAttribute(3), ::testing::ExitedWithCode(1), "");
  // A mark on a loop and one on the nest count as two holders, so the lookup has no single answer
  // and exits.
  nest.loops[0].attributes.Set(kPosition3Kind);
  nest.nest_attributes.Set(kPosition3Kind);
  EXPECT_EXIT(nest.FindAttributeLoop(kPosition3Kind),
              ::testing::ExitedWithCode(1), "");
}

TEST(LoopNestTest, IterationCounts) {
  LoopNest nest;
  nest.AddLoop(NestLoop("x", 0, 10, 4, true));
  nest.AddLoop(NestLoop("y", 0, 2, 1, true));
  // x visits 0, 4 and 8, so its 3 trips times the 2 of y give 6.
  EXPECT_EQ(nest.IterationCount(0), 6);
  // Index 2 is past both loops and names the nest, which runs once.
  EXPECT_EQ(nest.TripCount(2), 1);
  nest.loops[1].attributes.Set(kSyncProduceKind);
  // Counting starts at the marked loop y and leaves out x inside it; a nest without the mark gives
  // 0.
  EXPECT_EQ(nest.IterationsFromAttribute10(), 2);
  EXPECT_EQ(LoopNest().IterationsFromAttribute10(), 0);
}

TEST(LoopNestTest, AlternateTripsCountFromZero) {
  // "row" from 2 to 10 by 2 ends at 6 on the last pass of "db": the
  // alternate end is read in steps from 0, not from the loop's begin.
  LoopNest nest;
  nest.AddLoop(NestLoop("row", 2, 10, 2, true));
  nest.AddLoop(NestLoop("db", 0, 3, 1, false));
  nest.SetAlternateEnd(6, 0, 1);
  // Two passes of db run 4 rows and the last runs 6 / 2 = 3, giving 11. Counted from begin 2 the
  // last would run 2, giving 10.
  EXPECT_EQ(nest.IterationCount(0), 4 * 3 + (3 - 4));
  EXPECT_EQ(nest.IterationCount(1), 3);
}

TEST(LoopNestTest, DoubleBufferingSevenRowsInFour) {
  LoopNest nest;
  RowMemoryBuffer buffer(/*row_width=*/4, /*rows=*/4);
  // 28 bytes at 4 per row are 7 rows, and a pass covers half of the buffer, 2 rows. That takes 4
  // passes with 1 row in the last, hence the alternate end.
  nest.AddDoubleBufferLoop(buffer, /*size=*/7 * 4, /*row_bytes=*/4);
  EXPECT_EQ(nest.ToString(),
            "(row = 0; row < 2(1:1); row += 1) "
            "(double_buffer = 0; double_buffer < 4; double_buffer += 1) "
            "[no_addr] @ 0");
  EXPECT_EQ(nest.double_buffer_offset, 2);
  EXPECT_EQ(nest.IterationCount(0), 7);
  EXPECT_EQ(nest.AttributeMask(kAccessBytesKind), 3u);
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->alternate_value, 4);

  // One pass walks only its own rows.
  LoopNest once;
  // 4 bytes are one row, less than the half of 2, so the row loop shrinks while the offset stays
  // at half the buffer.
  once.AddDoubleBufferLoop(buffer, /*size=*/4, /*row_bytes=*/4);
  EXPECT_EQ(once.ToString(),
            "(row = 0; row < 1; row += 1) "
            "(double_buffer = 0; double_buffer < 1; double_buffer += 1) "
            "[no_addr] @ 0");
  EXPECT_EQ(once.double_buffer_offset, 2);
}

TEST(LoopNestDeathTest, DoubleBufferNeedsAnEvenNonZeroRowCount) {
  LoopNest nest;
  EXPECT_EXIT(nest.SplitForDoubleBuffer(RowMemoryBuffer(4, 3), 16),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(nest.SplitForDoubleBuffer(RowMemoryBuffer(4, 0), 16),
              ::testing::ExitedWithCode(1), "");
}

TEST(LoopNestTest, ValuePairs) {
  LoopNest nest;
  EXPECT_EQ(nest.SetAttribute(kPrologueKind, {1, 1}).message(),
            "Attribute does not support alternate values");
  EXPECT_FALSE(nest.AttributeValue(kPrologueKind).has_value());
  ASSERT_TRUE(nest.SetAttribute(kAccessBytesKind, {8, 3}).ok());
  // Setting the kind again replaces the earlier pair.
  ASSERT_TRUE(nest.SetAttribute(kAccessBytesKind, {4, 4}).ok());
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->value, 4);
  // An alternate of 0 falls back to the main value, so 8 is stored.
  nest.SetAttribute16(8, 0);
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->alternate_value, 8);
  // The last block's count: absent or 0 stands for the default.
  for (const auto& [last, stored] :
       std::vector<std::pair<std::optional<int32_t>, int32_t>>{
           {std::nullopt, 8}, {0, 8}, {3, 3}}) {
    nest.SetAttribute17(8, last);
    EXPECT_EQ(nest.AttributeValue(kTensorOperationPositionKind)->value, 8);
    EXPECT_EQ(
        nest.AttributeValue(kTensorOperationPositionKind)->alternate_value,
        stored);
  }
}

TEST(LoopNestTest, ClearAttributeReachesTheNest) {
  LoopNest nest;
  nest.AddIndexLoop(2);
  nest.loops[0].attributes.Set(kSyncProduceKind);
  // The mask is 0b11 before the call; clearing the loops alone would leave 0b10.
  nest.nest_attributes.Set(kSyncProduceKind);
  nest.ClearAttribute(kSyncProduceKind);
  EXPECT_EQ(nest.AttributeMask(kSyncProduceKind), 0u);
}

TEST(LoopNestTest, MovedMarkersFollowTheirPosition) {
  LoopNest nest;
  nest.AddIndexLoop(2);
  nest.AddIndexLoop(3);
  nest.loops[1].attributes.Set(kPosition2Kind);
  nest.loops[0].attributes.Set(kSecondSyncProduceKind);
  // Loop 1 holds the mark for position 2, so the marker leaves loop 0 and the mask goes from 0b01
  // to 0b10.
  nest.MoveAttribute11(2);
  EXPECT_EQ(nest.AttributeMask(kSecondSyncProduceKind), 0b10u);
  // Position 8 is the nest itself.
  nest.MoveAttribute11(kOutsideLoopPosition);
  EXPECT_EQ(nest.AttributeMask(kSecondSyncProduceKind), 0b100u);
  // Position 0 only clears.
  nest.MoveAttribute11(kInvalidLoopPosition);
  EXPECT_EQ(nest.AttributeMask(kSecondSyncProduceKind), 0u);
  // A position no loop marks is fatal.
  EXPECT_EXIT(nest.MoveAttribute11(3), ::testing::ExitedWithCode(1), "");
}

TEST(LoopNestTest, TextForms) {
  LoopNest nest;
  nest.base = 12;
  nest.AddLoop(NestLoop("x", 10, 0, -3, true));
  nest.AddIndexLoop(2);
  // x takes 10, 7, 4 and 1; the end 0 is excluded.
  EXPECT_EQ(nest.loops[0].Trip(), 4);
  EXPECT_EQ(nest.ToString(),
            "(x = 10; x > 0; x += -3) (i = 0; i < 2; i += 1) [no_addr] @ 12");
  // This form starts at the outermost loop and the compact one at the innermost, so the two loops
  // swap places.
  EXPECT_EQ(nest.ToStringIndented(),
            "base = 12\n"
            "    for (i = 0; i < 2; i += 1) [no_addr]\n"
            "      for (x = 10; x > 0; x += -3)\n");
}

TEST(LoopNestDeathTest, AddLoopNeedsARangeInTheStepsDirection) {
  LoopNest nest;
  EXPECT_EXIT(nest.AddLoop(NestLoop("x", 0, 0, 1, true)),
              ::testing::ExitedWithCode(1), "");
  // This range does run in the step's direction; the negative begin is what gets refused.
  EXPECT_EXIT(nest.AddLoop(NestLoop("x", -1, 3, 1, true)),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(nest.AddRepeatLoop(0), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
