/*
 * Checks the packed bit set mainly where mistakes would hide: at 64-bit word boundaries, in a
 * partly used last word, and at the exclusive ends of ranges and limits. Calls that break a size
 * or range rule must end the process with code 1.
 */
#include "model/graph/bit_set.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

TEST(BitSetTest, SetOperationsWordByWord) {
  // 70 bits need two words, the second holding only bits 64 to 69.
  BitSet a(70, /*all_set=*/true);
  BitSet b(70, /*all_set=*/false);
  b.Set(0);
  b.Set(69);
  a.Subtract(b);
  EXPECT_FALSE(a.Test(69));
  EXPECT_TRUE(a.Test(64));
  BitSet c(70, false);
  c.Set(3);
  c.UnionWith(b);
  EXPECT_THAT(c.SetBits(), ElementsAre(0, 3, 69));
  EXPECT_TRUE(c.Any());
  EXPECT_FALSE(BitSet(70, false).Any());
  EXPECT_FALSE(BitSet().Any());
}

TEST(BitSetTest, ResizeKeepsBitsAndFillsNewOnes) {
  BitSet bits;
  bits.Resize(40, /*fill=*/true);
  EXPECT_EQ(bits, BitSet(40, true));
  bits.Clear(3);
  bits.Resize(10, true);
  EXPECT_EQ(bits.size(), 10);
  // Bits 0 to 9 without the cleared 3 make nine.
  EXPECT_EQ(bits.SetBits().size(), 9u);
  // Bits 10 to 39 were set before the shrink. They would reappear here if Resize had left them in
  // the word.
  bits.Resize(130, false);
  EXPECT_EQ(bits.SetBits().size(), 9u);
  bits.Resize(200, true);
  // The 70 added bits are 130 to 199. They start in the middle of word 2, so both the partial and
  // the whole-word fill are used.
  EXPECT_EQ(bits.SetBits().size(), 9u + 70u);
  EXPECT_TRUE(bits.Test(130));
  EXPECT_FALSE(bits.Test(129));
}

TEST(BitSetTest, FindFirstSetStopsAtTheLimit) {
  BitSet bits(200, false);
  bits.Set(5);
  bits.Set(130);
  int32_t position = 0;
  ASSERT_TRUE(bits.FindFirstSet(&position, 200));
  EXPECT_EQ(position, 5);
  position = 6;
  ASSERT_TRUE(bits.FindFirstSet(&position, 200));
  EXPECT_EQ(position, 130);
  position = 6;
  // The limit is exclusive: bit 130 is set but not below 130.
  EXPECT_FALSE(bits.FindFirstSet(&position, 130));
  position = 131;
  EXPECT_FALSE(bits.FindFirstSet(&position, 200));
  position = 200;
  EXPECT_FALSE(bits.FindFirstSet(&position, 200));
  EXPECT_EXIT(bits.FindFirstSet(&position, 201), ::testing::ExitedWithCode(1),
              "");
}

TEST(BitSetDeathTest, SizesMustAgree) {
  BitSet a(4, false);
  EXPECT_EXIT(a.UnionWith(BitSet(5, false)), ::testing::ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(a.Subtract(BitSet(3, false)), ::testing::ExitedWithCode(1),
              "^Internal error");
}

TEST(BitSetTest, CountRangeMasksBothEnds) {
  BitSet sparse(130, false);
  // The members sit on both sides of the boundary between words 0 and 1, and at both ends of the
  // set.
  for (int32_t bit : {0, 31, 32, 63, 64, 65, 129}) sparse.Set(bit);
  struct Case {
    int32_t first, end, count;
  };
  // In the range from 65 to 129, bit 65 counts and bit 129 does not, which gives 1.
  for (const Case& c : std::vector<Case>{{0, 0, 0},
                                         {31, 33, 2},
                                         {1, 31, 0},
                                         {63, 65, 2},
                                         {0, 130, 7},
                                         {64, 64, 0},
                                         {65, 129, 1},
                                         {129, 130, 1},
                                         {130, 130, 0}}) {
    EXPECT_EQ(sparse.CountRange(c.first, c.end), c.count)
        << c.first << " " << c.end;
  }
  EXPECT_EQ(BitSet(40, true).CountRange(0, 40), 40);
  EXPECT_EQ(BitSet(33, true).CountRange(31, 33), 2);
  EXPECT_EQ(BitSet().CountRange(0, 0), 0);
}

TEST(BitSetDeathTest, CountRangeOutsideTheSet) {
  const BitSet bits(8, true);
  EXPECT_EXIT(bits.CountRange(5, 3), ::testing::ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(bits.CountRange(0, 9), ::testing::ExitedWithCode(1),
              "^Internal error");
  // The negative start must be refused before it is used as a word index.
  EXPECT_EXIT(bits.CountRange(-1, 2), ::testing::ExitedWithCode(1),
              "^Internal error");
}

TEST(BitSetToStringTest, GroupsAndEmptySet) {
  BitSet ten(10, false);
  ten.Set(1);
  ten.Set(2);
  ten.Set(4);
  // Ten bits in groups of four leave a short last run, with no separator after it.
  EXPECT_EQ(BitSetToString(ten, 4), "0110_1000_00");
  EXPECT_EQ(BitSetToString(ten, 0), "0110100000");
  EXPECT_EQ(BitSetToString(BitSet(), 4), "");
  EXPECT_EQ(BitSetToString(BitSet(5, false), 4), "0000_0");
}

}  // namespace
}  // namespace korvex
