#include "memory/part_splitting.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

TEST(PartSplittingTest, Log2AlignedHandsTheRemainderOutBitReversed) {
  // 10 rows over 4 tile rows: [0:2], [3:4], [5:7], [8:9].
  EXPECT_THAT(SplitIntoLog2AlignedParts(10, 4), ElementsAre(3, 2, 3, 2));
  EXPECT_THAT(SplitIntoLog2AlignedParts(3, 8),
              ElementsAre(1, 0, 1, 0, 1, 0, 0, 0));
  // Six parts skip the reversed indices 6 and 7: 0, 4, 2, 1, 5, 3.
  EXPECT_THAT(SplitIntoLog2AlignedParts(4, 6), ElementsAre(1, 1, 1, 0, 1, 0));
  EXPECT_THAT(SplitIntoLog2AlignedParts(7, 1), ElementsAre(7));
}

TEST(PartSplittingTest, EvenlyWithRemainder) {
  // z 100 over 4 tiles in granules of 16: per = 32.
  EXPECT_THAT(SplitEvenlyWithRemainder(100, 4, 16), ElementsAre(32, 32, 32, 4));
  // Smaller than one granule: the first tile holds everything.
  EXPECT_THAT(SplitEvenlyWithRemainder(10, 4, 16), ElementsAre(10, 0, 0, 0));
  EXPECT_THAT(SplitEvenlyWithRemainder(64, 4, 16), ElementsAre(16, 16, 16, 16));
  EXPECT_THAT(SplitEvenlyWithRemainder(0, 4, 16), ElementsAre(0, 0, 0, 0));
}

TEST(PartSplittingTest, AlignedParts) {
  EXPECT_THAT(SplitIntoAlignedParts(10, 4, 1), ElementsAre(3, 3, 2, 2));
  EXPECT_THAT(SplitIntoAlignedParts(20, 2, 4), ElementsAre(12, 8));
  EXPECT_THAT(SplitIntoAlignedParts(22, 2, 4), ElementsAre(12, 10));
  // A base share of 0 puts the fraction after the whole granules.
  EXPECT_THAT(SplitIntoAlignedParts(6, 4, 4), ElementsAre(4, 2, 0, 0));
}

TEST(PartSplittingTest, WorkedExamples) {
  struct Case {
    std::vector<int32_t> got;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {SplitEvenlyWithRemainder(10, 4, 1), {3, 3, 3, 1}},
      {SplitEvenlyWithRemainder(10, 3, 4), {4, 4, 2}},
      {SplitEvenlyWithRemainder(8, 4, 1), {2, 2, 2, 2}},
      {SplitEvenlyWithRemainder(7, 4, 2), {2, 2, 2, 1}},
      {SplitEvenlyWithRemainder(9, 3, 1), {3, 3, 3}},
      {SplitEvenlyWithRemainder(1, 4, 8), {1, 0, 0, 0}},
      {SplitIntoAlignedParts(10, 3, 4), {4, 4, 2}},
      {SplitIntoAlignedParts(14, 3, 4), {4, 4, 6}},
      {SplitIntoAlignedParts(0, 3, 4), {0, 0, 0}},
      {SplitIntoAlignedParts(5, 2, 4), {4, 1}},
      {SplitIntoLog2AlignedParts(13, 5), {3, 2, 3, 2, 3}},
      {SplitIntoLog2AlignedParts(12, 4), {3, 3, 3, 3}},
      {SplitIntoLog2AlignedParts(7, 8), {1, 1, 1, 1, 1, 1, 1, 0}},
      {SplitIntoLog2AlignedParts(3, 4), {1, 1, 1, 0}},
      // Twelve parts take the units in the order 0, 8, 4, 2, 10, 6, 1, ...
      {SplitIntoLog2AlignedParts(7, 12), {1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace korvex
