/*
 * Exercises BitVector and its two free functions where word packing matters: lengths that end
 * inside a word, operands with fewer words, and empty vectors.
 */
#include "support/bit_vector.h"

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(BitVectorTest, MeetTreatsMissingWordsAsClear) {
  BitVector all(40, true);
  BitVector shorter(10, true);
  // 40 bits take two words and 10 bits one, so this masks word 0 to its low ten bits and zeroes
  // word 1.
  all &= shorter;
  EXPECT_EQ(all.size(), 40);
  EXPECT_EQ(all.SetBits().size(), 10u);
  all &= BitVector();
  EXPECT_FALSE(all.Any());
}

TEST(BitVectorTest, EqualityNeedsEqualLength) {
  // Both hold a single zero word, so only the size comparison tells them apart.
  EXPECT_NE(BitVector(3), BitVector(4));
  BitVector a(33);
  a.Set(32);
  BitVector b(33);
  EXPECT_NE(a, b);
  b.Set(32);
  EXPECT_EQ(a, b);
}

TEST(BitVectorTest, FullVectorKeepsItsTailClear) {
  BitVector full(5, true);
  EXPECT_EQ(full.Count(), 5);
  BitVector other(5);
  other.Set(0);
  other.Set(1);
  other.Set(2);
  other.Set(3);
  other.Set(4);
  // Fails if the constructor leaves bits 5 to 31 set, since equality compares whole words.
  EXPECT_EQ(full, other);
}

TEST(BitVectorTest, SubtractAndSetBits) {
  BitVector a(70, true);
  BitVector b(70);
  b.Set(0);
  b.Set(69);
  a.Subtract(b);
  EXPECT_EQ(a.Count(), 68);
  EXPECT_FALSE(a.Test(69));
  EXPECT_TRUE(a.Test(33));
}

TEST(BitVectorTest, FindFirstSetStopsAtTheEnd) {
  BitVector bits(10);
  bits.Set(7);
  int32_t position = 2;
  EXPECT_TRUE(FindFirstSet(bits, position, 10));
  EXPECT_EQ(position, 7);
  position = 8;
  EXPECT_FALSE(FindFirstSet(bits, position, 10));
  position = 0;
  // The end is exclusive, so a set bit 7 is not found with an end of 7.
  EXPECT_FALSE(FindFirstSet(bits, position, 7));
}

TEST(BitVectorDeathTest, EndBeyondTheLengthIsFatal) {
  BitVector bits(4);
  int32_t position = 0;
  EXPECT_EXIT(FindFirstSet(bits, position, 5), ::testing::ExitedWithCode(1),
              "^$");
}

TEST(BitSetToStringTest, GroupsAndEmptyVector) {
  BitVector ten(10);
  ten.Set(1);
  ten.Set(2);
  ten.Set(4);
  EXPECT_EQ(BitSetToString(ten, 4), "0110_1000_00");
  EXPECT_EQ(BitSetToString(ten, 0), "0110100000");
  EXPECT_EQ(BitSetToString(BitVector(), 4), "");
  EXPECT_EQ(BitSetToString(BitVector(5), 4), "0000_0");
}

}  // namespace
}  // namespace korvex
