#include "memory/part_splitting.h"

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

}  // namespace
}  // namespace korvex
