#include "loops/nests/traversal_merge.h"

#include "gtest/gtest.h"

namespace korvex::tiles {
namespace {

// x over [first, last) inside y over [0, 4) step 64.
TensorTraversalLoops Piece(int32_t first, int32_t last) {
  TensorTraversalLoops loops;
  loops.AddLoop("x", first, last, 1, true);
  loops.AddLoop("y", 0, 256, 64, true);
  return loops;
}

TEST(TraversalMergeTest, AdjacentRangesJoinAndSplitBack) {
  std::optional<TensorTraversalLoops> merged =
      MergeLoopNests(Piece(0, 8), Piece(8, 16));
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->size(), 2);
  EXPECT_EQ(merged->loops[0].ToString(), "(x = 0; x < 16; x += 1) [merged:2]");
  const std::vector<TensorTraversalLoops> parts = SplitMergedLoopNest(*merged);
  ASSERT_EQ(parts.size(), 2);
  EXPECT_EQ(parts[0].ToCompactString(), Piece(0, 8).ToCompactString());
  EXPECT_EQ(parts[1].ToCompactString(), Piece(8, 16).ToCompactString());
}

TEST(TraversalMergeTest, DistantRangesGetAnOuterSelector) {
  std::optional<TensorTraversalLoops> merged =
      MergeLoopNests(Piece(0, 8), Piece(16, 24));
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->size(), 3);
  EXPECT_EQ(merged->loops[0].ToString(), "(x = 0; x < 8; x += 1)");
  EXPECT_EQ(merged->loops[1].ToString(),
            "(x.outer = 0; x.outer < 32; x.outer += 16) [merged:2]");
  const std::vector<TensorTraversalLoops> parts = SplitMergedLoopNest(*merged);
  EXPECT_EQ(parts[1].loops[1].begin, 16);
}

TEST(TraversalMergeTest, Refusals) {
  TensorTraversalLoops based = Piece(8, 16);
  based.base = 4;
  EXPECT_FALSE(MergeLoopNests(Piece(0, 8), based).has_value());
  // A second traversal that starts before the first.
  EXPECT_FALSE(MergeLoopNests(Piece(16, 24), Piece(0, 8)).has_value());
  // Three differing loops in the middle.
  TensorTraversalLoops a;
  a.AddLoop("x", 0, 2, 1, true)
      .AddLoop("y", 0, 2, 2, true)
      .AddLoop("z", 0, 2, 4, true);
  TensorTraversalLoops b;
  b.AddLoop("x", 1, 3, 1, true)
      .AddLoop("y", 2, 4, 2, true)
      .AddLoop("z", 4, 6, 4, true);
  EXPECT_FALSE(MergeLoopNests(a, b).has_value());
  EXPECT_EQ(MergeLoopNests(TensorTraversalLoops(), a)->ToString(),
            a.ToString());
}

TEST(TraversalMergeTest, OuterLoopsAlignedBeforeMerging) {
  // Two differing loops each with equal outer trips: the second's outer
  // offset moves into its inner loop, the outer loops become common and the
  // inner ones get a selector.
  TensorTraversalLoops one;
  one.AddLoop("a", 0, 2, 1, true).AddLoop("b", 0, 8, 4, true);
  TensorTraversalLoops two;
  two.AddLoop("a", 2, 4, 1, true).AddLoop("b", 8, 16, 4, true);
  std::optional<TensorTraversalLoops> merged = MergeLoopNests(one, two);
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->size(), 3);
  EXPECT_EQ(merged->loops[1].ToString(),
            "(a.outer = 0; a.outer < 20; a.outer += 10) [merged:2]");
  EXPECT_EQ(merged->loops[2].ToString(), "(b = 0; b < 8; b += 4)");
  // The second part walks 10, 11, 14, 15 as before.
  const TensorTraversalLoops second = SplitMergedLoopNest(*merged)[1];
  EXPECT_EQ(second.ExtentFromLoop(2), (model::Interval{10, 15}));
}

TEST(TraversalMergeTest, AShorterMiddleGetsAUnitOuterLoop) {
  // The second middle part has a one-iteration loop outside x: the first
  // gets one of the same step and the two outer loops become common.
  TensorTraversalLoops one;
  one.AddLoop("x", 0, 4, 1, true).AddLoop("y", 0, 256, 64, true);
  TensorTraversalLoops two;
  two.AddLoop("x", 4, 8, 1, true)
      .AddLoop("w", 0, 32, 32, true)
      .AddLoop("y", 0, 256, 64, true);
  const std::optional<TensorTraversalLoops> merged = MergeLoopNests(one, two);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->ToCompactString(),
            "(x = 0; x < 8; x += 1) [merged:2] "
            "(x.outer = 0; x.outer < 32; x.outer += 32) "
            "(y = 0; y < 256; y += 64) @ 0");
}

TEST(TraversalMergeTest, InnerLoopsAlignedWhenOnlyTheirTripsMatch) {
  // The outer trips differ (2 and 3): the second's inner offset moves into
  // its outer loop, the inner loops become common, and the outer loops join.
  TensorTraversalLoops one;
  one.AddLoop("a", 0, 2, 1, true).AddLoop("b", 0, 8, 4, true);
  TensorTraversalLoops two;
  two.AddLoop("a", 8, 10, 1, true).AddLoop("b", 0, 12, 4, true);
  const std::optional<TensorTraversalLoops> merged = MergeLoopNests(one, two);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->ToCompactString(),
            "(a = 0; a < 2; a += 1) (b = 0; b < 20; b += 4) [merged:2] @ 0");
}

TEST(TraversalMergeTest, MergeAll) {
  std::optional<TensorTraversalLoops> all =
      MergeAllLoopNests({Piece(0, 8), Piece(8, 16), Piece(16, 24)});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->loops[0].ToString(), "(x = 0; x < 24; x += 1) [merged:3]");
  TensorTraversalLoops stray = Piece(0, 8);
  stray.base = 4;
  EXPECT_FALSE(
      MergeAllLoopNests({Piece(0, 8), Piece(8, 16), stray}).has_value());
  EXPECT_EQ(MergeAllLoopNests({stray})->base, 4);
}

TEST(TraversalMergeTest, SplitIntoUnevenParts) {
  TensorTraversalLoops merged;
  merged.AddLoop("x", 0, 10, 1, true);
  merged.loops[0].SetIntAttribute(kMergedSlot, 3);
  merged.loops[0].SetIntAttribute(kFifoEntrySlot, 0);
  const std::vector<TensorTraversalLoops> parts = SplitMergedLoopNest(merged);
  ASSERT_EQ(parts.size(), 3);
  const int32_t trips[] = {4, 4, 2};
  const int32_t entries[] = {0, 4, 8};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(parts[j].loops[0].Trip(), trips[j]);
    EXPECT_EQ(parts[j].loops[0].IntAttribute(kFifoEntrySlot), entries[j]);
  }
  // The fifo entries count from the merged loop's first index.
  TensorTraversalLoops shifted;
  shifted.AddLoop("x", 4, 12, 1, true);
  shifted.loops[0].SetIntAttribute(kMergedSlot, 2);
  shifted.loops[0].SetIntAttribute(kFifoEntrySlot, 0);
  const std::vector<TensorTraversalLoops> halves = SplitMergedLoopNest(shifted);
  ASSERT_EQ(halves.size(), 2);
  EXPECT_EQ(halves[1].loops[0].begin, 8);
  EXPECT_EQ(halves[1].loops[0].IntAttribute(kFifoEntrySlot), 4);
}

TEST(TraversalMergeTest, TwoMergedLoopsSplitInMixedRadix) {
  // a and b each merged two nests: part j takes b's half j / 2 and a's half
  // j mod 2.
  TensorTraversalLoops merged;
  merged.AddLoop("a", 0, 4, 1, true).AddLoop("b", 0, 16, 4, true);
  merged.loops[0].SetIntAttribute(kMergedSlot, 2);
  merged.loops[1].SetIntAttribute(kMergedSlot, 2);
  const std::vector<TensorTraversalLoops> parts = SplitMergedLoopNest(merged);
  ASSERT_EQ(parts.size(), 4);
  const int32_t a_begins[] = {0, 2, 0, 2};
  const int32_t b_begins[] = {0, 0, 8, 8};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(parts[j].loops[0].begin, a_begins[j]) << j;
    EXPECT_EQ(parts[j].loops[0].Trip(), 2) << j;
    EXPECT_EQ(parts[j].loops[1].begin, b_begins[j]) << j;
    EXPECT_EQ(parts[j].loops[1].Trip(), 2) << j;
  }
}

}  // namespace
}  // namespace korvex::tiles
