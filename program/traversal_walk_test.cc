#include "program/traversal_walk.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAre;

struct LoopSpec {
  int32_t limit;
  int32_t step;
  bool address;
};

isa::TtuConfigProto Stream(uint32_t base, std::vector<LoopSpec> loops) {
  isa::TtuConfigProto ttu;
  ttu.set_base_address(base);
  for (const LoopSpec& spec : loops) {
    isa::TtuLoopProto& loop = *ttu.add_loops();
    loop.set_limit(spec.limit);
    loop.set_step(spec.step);
    loop.set_computes_address(spec.address);
  }
  return ttu;
}

AddressRanges Footprint(const TraversalWalk& walk, int64_t first,
                        int64_t last) {
  AddressRanges out;
  walk.Footprint(first, last, out);
  return out;
}

TEST(TraversalWalkTest, WalksItsLoopsInnermostFirst) {
  // Rows of 4 words, 3 rows 10 apart, then a counting loop of 2 passes.
  const TraversalWalk walk(
      Stream(100, {{3, 1, true}, {20, 10, true}, {1, 1, false}}), 0, 1);
  EXPECT_EQ(walk.iterations(), 24);
  EXPECT_EQ(walk.PassesOf(1), 6);
  EXPECT_THAT(walk.PassStarts(2), ElementsAre(0, 12));
  EXPECT_THAT(Footprint(walk, 0, 4), ElementsAre(AddressRange{100, 104}));
  // The second row and half of the third.
  EXPECT_THAT(Footprint(walk, 4, 10),
              ElementsAre(AddressRange{110, 114}, AddressRange{120, 122}));
  // The counting loop walks the same rows again.
  EXPECT_THAT(Footprint(walk, 0, 24),
              ElementsAre(AddressRange{100, 104}, AddressRange{110, 114},
                          AddressRange{120, 124}));
}

TEST(TraversalWalkTest, TheOffsetAlternatesOverTheWholeWalk) {
  // Entries of 2 words, the offset loop 3 passes inside an outer loop of 2:
  // passes 0 to 5 alternate between the halves across the outer loop.
  isa::TtuConfigProto ttu =
      Stream(0, {{1, 1, true}, {2, 1, false}, {1, 1, false}});
  ttu.set_offset_loop_index(1);
  ttu.set_offset_magnitude(8);
  const TraversalWalk walk(ttu, 0, 1);
  for (int pass = 0; pass < 6; ++pass) {
    const int64_t at = pass % 2 == 0 ? 0 : 8;
    EXPECT_THAT(Footprint(walk, 2 * pass, 2 * pass + 2),
                ElementsAre(AddressRange{at, at + 2}))
        << pass;
  }
  // A negative offset starts in the upper half and steps down.
  ttu.set_offset_negative(true);
  ttu.set_base_address(8);
  const TraversalWalk down(ttu, 0, 1);
  EXPECT_THAT(Footprint(down, 2, 4), ElementsAre(AddressRange{0, 2}));
  EXPECT_THAT(Footprint(down, 0, 12),
              ElementsAre(AddressRange{0, 2}, AddressRange{8, 10}));
}

TEST(TraversalWalkTest, ASingleIterationLiesWhereItsCountersPutIt) {
  // Words 3 apart, 4 a row, rows 20 apart, 2 rows a pass of the offset loop
  // (3 passes, addressless) inside an outer loop of 2 passes 100 apart.
  isa::TtuConfigProto ttu = Stream(
      5, {{9, 3, true}, {20, 20, true}, {2, 1, false}, {100, 100, true}});
  ttu.set_offset_loop_index(2);
  ttu.set_offset_magnitude(40);
  const TraversalWalk walk(ttu, 0, 2);
  ASSERT_EQ(walk.iterations(), 48);
  for (int64_t i = 0; i < 48; ++i) {
    const int64_t pass = i / 8;  // of the offset loop, over the whole walk
    const int64_t at = 5 + i % 4 * 3 + i / 4 % 2 * 20 + i / 24 * 100 +
                       (pass % 2 == 1 ? 40 : 0);
    EXPECT_THAT(Footprint(walk, i, i + 1),
                ElementsAre(AddressRange{at, at + 2}))
        << i;
  }
}

TEST(TraversalWalkTest, TheLastRunOfTheInnerLoopIsShortened) {
  // Rows of 4, the last of each run of the outer 3 rows only 2 long.
  isa::TtuConfigProto ttu = Stream(0, {{3, 1, true}, {20, 10, true}});
  ttu.set_last_iteration_loop_index(1);
  ttu.set_last_iteration_inner_limit(1);
  const TraversalWalk walk(ttu, 0, 1);
  EXPECT_EQ(walk.iterations(), 10);
  EXPECT_THAT(walk.PassStarts(1), ElementsAre(0, 4, 8));
  EXPECT_THAT(Footprint(walk, 8, 10), ElementsAre(AddressRange{20, 22}));
  // Only the very last run is short in a run of a further loop.
  isa::TtuConfigProto nested =
      Stream(0, {{3, 1, true}, {10, 10, true}, {100, 100, true}});
  nested.set_last_iteration_loop_index(1);
  nested.set_last_iteration_inner_limit(1);
  const TraversalWalk twice(nested, 0, 1);
  EXPECT_EQ(twice.iterations(), 12);
  EXPECT_THAT(twice.PassStarts(1), ElementsAre(0, 4, 6, 10));
  EXPECT_THAT(Footprint(twice, 6, 12),
              ElementsAre(AddressRange{100, 104}, AddressRange{110, 112}));
  // Every run inside the last iteration of a loop further out is short.
  isa::TtuConfigProto outer =
      Stream(0, {{3, 1, true}, {10, 10, true}, {100, 100, true}});
  outer.set_last_iteration_loop_index(2);
  outer.set_last_iteration_inner_limit(1);
  const TraversalWalk last_block(outer, 0, 1);
  EXPECT_EQ(last_block.iterations(), 12);
  EXPECT_THAT(last_block.PassStarts(2), ElementsAre(0, 8));
  EXPECT_THAT(Footprint(last_block, 8, 12),
              ElementsAre(AddressRange{100, 102}, AddressRange{110, 112}));
}

TEST(TraversalWalkTest, AccessesSpanTheirWidthAndLongListsAreBounded) {
  const TraversalWalk walk(Stream(0, {{30, 3, true}}), 0, 2);
  // Accesses 3 apart, 2 wide: gaps of 1 between them.
  AddressRanges ranges = Footprint(walk, 0, 11);
  EXPECT_EQ(ranges.size(), 11u);
  EXPECT_EQ(ranges.back(), (AddressRange{30, 32}));
  BoundRanges(4, ranges);
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges.front().begin, 0);
  EXPECT_EQ(ranges.back().end, 32);
  // An inactive stream walks nothing.
  const TraversalWalk inactive(Stream(5, {{0, 0, false}}), 0, 1);
  EXPECT_FALSE(inactive.active());
  EXPECT_EQ(inactive.iterations(), 0);
}

TEST(TraversalWalkTest, RangeListsMergeWhatTheyTouch) {
  AddressRanges ranges;
  AddRange({10, 12}, ranges);
  AddRange({0, 2}, ranges);
  AddRange({2, 4}, ranges);
  AddRange({11, 20}, ranges);
  // Inside the last range: it stays as long.
  AddRange({12, 15}, ranges);
  EXPECT_THAT(ranges, ElementsAre(AddressRange{0, 4}, AddressRange{10, 20}));
  EXPECT_TRUE(RangesOverlap(ranges, {{3, 5}}));
  EXPECT_FALSE(RangesOverlap(ranges, {{4, 10}, {20, 30}}));
}

TEST(TraversalWalkTest, RangeListUnionsAreSortedAndMerged) {
  struct Case {
    AddressRanges ranges;
    AddressRanges more;
    AddressRanges union_of_both;
  };
  const Case cases[] = {
      // Past the last range, touching it, and among several.
      {{{0, 2}, {5, 6}},
       {{8, 9}, {10, 12}},
       {{0, 2}, {5, 6}, {8, 9}, {10, 12}}},
      {{{0, 2}, {5, 6}}, {{6, 7}, {9, 10}}, {{0, 2}, {5, 7}, {9, 10}}},
      {{{0, 2}, {5, 6}, {9, 10}},
       {{1, 3}, {4, 5}, {7, 8}},
       {{0, 3}, {4, 6}, {7, 8}, {9, 10}}},
      {{{4, 6}}, {{0, 1}, {2, 4}}, {{0, 1}, {2, 6}}},
      {{{0, 1}, {3, 4}, {6, 7}}, {{1, 6}}, {{0, 7}}},
  };
  for (const Case& c : cases) {
    AddressRanges ranges = c.ranges;
    AddRanges(c.more, ranges);
    EXPECT_EQ(ranges, c.union_of_both);
  }
}

}  // namespace
}  // namespace korvex::program
