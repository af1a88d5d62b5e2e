/*
 * Checks the integer helpers and the enum conversion functions against small tables of worked
 * values. Fatal checks are tested with EXPECT_EXIT, which runs the call in a child process and
 * expects exit code 1. Several rows sit on the edges where a search range is empty, a value is a
 * perfect square or a remainder has to be placed.
 */
#include "model/numeric/integer_helpers.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "model/schema/enum_conversions.h"

namespace korvex::model {
namespace {

using Fraction = std::pair<int64_t, int64_t>;

TEST(IntegerHelpersTest, RoundedDivisions) {
  struct Case {
    int32_t a, b, ceil;
  };
  // Truncation already rounds a negative quotient up, so -7 / 2 stays -3. With equal signs it
  // rounds down, so -7 / -2 goes from 3 to 4.
  for (const Case& c : {Case{7, 2, 4}, Case{-7, 2, -3}, Case{7, -2, -3},
                        Case{-7, -2, 4}, Case{6, 3, 2}, Case{0, 5, 0}}) {
    EXPECT_EQ(CeilDivide(c.a, c.b), c.ceil) << c.a << "/" << c.b;
  }
  // -7 / 2 truncates to -3 with a remainder and is lowered to -4, while -6 / 2 has no remainder
  // and stays -3.
  EXPECT_EQ(FloorDivide(-7, 2), -4);
  EXPECT_EQ(FloorDivide(7, 2), 3);
  EXPECT_EQ(FloorDivide(-6, 2), -3);
  EXPECT_EQ(ExactDivide(-12, 4), -3);
}

TEST(IntegerHelpersDeathTest, RoundedDivisionsRejectBadDivisors) {
  // The pattern is matched against the child's error output, which must begin with this text.
  EXPECT_EXIT(CeilDivide(1, 0), testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(FloorDivide(1, -2), testing::ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(ExactDivide(7, 2), testing::ExitedWithCode(1), "^Internal error");
}

TEST(IntegerHelpersTest, Divisors) {
  EXPECT_EQ(DivisorsOf(12), (std::vector<int64_t>{1, 2, 3, 4, 6, 12}));
  // 36 is a square, so its root 6 must appear once.
  EXPECT_EQ(DivisorsOf(36),
            (std::vector<int64_t>{1, 2, 3, 4, 6, 9, 12, 18, 36}));
  EXPECT_EQ(DivisorsOf(1), (std::vector<int64_t>{1}));
  // DivisorsOf has no fatal check: zero and negative numbers give an empty list.
  EXPECT_TRUE(DivisorsOf(0).empty());
  EXPECT_TRUE(DivisorsOf(-4).empty());
  // Only the divisor must be positive; a negative dividend is accepted.
  EXPECT_TRUE(IsDivisibleBy(-6, 3));
  EXPECT_FALSE(IsDivisibleBy(7, 3));
  EXPECT_EXIT(IsDivisibleBy(5, 0), testing::ExitedWithCode(1), "");
  EXPECT_EQ(FactorPairNearestSqrt(12), Fraction(3, 4));
  EXPECT_EQ(FactorPairNearestSqrt(16), Fraction(4, 4));
  EXPECT_EQ(FactorPairNearestSqrt(7), Fraction(1, 7));
  EXPECT_EXIT(FactorPairNearestSqrt(0), testing::ExitedWithCode(1), "");
}

TEST(IntegerHelpersTest, SplitIntoAlignedParts) {
  struct Case {
    int32_t total, n, g;
    std::vector<int32_t> expected;
  };
  // For 40, 3, 4 each share is 4 * (40 / 12) = 12 and the 4 left over make one extra unit for part
  // 0. For 42 a further 2 remain, less than a unit, and go to the last part. For 10, 4, 4 the
  // share is 0, two parts get a unit, and the last 2 land in the third.
  for (const Case& c : {
           Case{10, 4, 4, {4, 4, 2, 0}},
           Case{40, 3, 4, {16, 12, 12}},
           Case{42, 3, 4, {16, 12, 14}},  // the rest goes to the last part
           Case{0, 2, 4, {0, 0}},
           Case{7, 1, 4, {7}},
           Case{10, 4, 1, {3, 3, 2, 2}},
       }) {
    EXPECT_EQ(SplitIntoAlignedParts(c.total, c.n, c.g), c.expected)
        << c.total << ", " << c.n << ", " << c.g;
  }
  EXPECT_EXIT(SplitIntoAlignedParts(4, 0, 1), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(SplitIntoAlignedParts(4, 2, 0), testing::ExitedWithCode(1), "");
}

TEST(IntegerHelpersTest, SplitFactor) {
  struct Case {
    int64_t a, s, expected;
  };
  // 35 over 5 would search from 7 up to 5, an empty range, so it gives 1 although 5 divides 35. 49
  // over 7 searches just i = 7 and finds it.
  for (const Case& c : {Case{100, 32, 25}, Case{64, 32, 32}, Case{36, 32, 36},
                        Case{35, 5, 1}, Case{7, 9, 7}, Case{49, 7, 7}}) {
    EXPECT_EQ(SplitFactor(c.a, c.s), c.expected) << c.a << ", " << c.s;
  }
}

TEST(IntegerHelpersTest, LargestDivisorAtMost) {
  struct Case {
    int64_t a, m, expected;
  };
  // 40 over 32 takes 20 (a floor of 40 / 32 would start at 1 and give 40);
  // primes above the limit and values past its square have none.
  for (const Case& c : {Case{64, 32, 32}, Case{40, 32, 20}, Case{32, 32, 32},
                        Case{37, 32, 1}, Case{2048, 32, 1}, Case{96, 32, 32}}) {
    EXPECT_EQ(LargestDivisorAtMost(c.a, c.m), c.expected) << c.a;
  }
}

TEST(IntegerHelpersTest, RationalApproximation) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int64_t max;
    double x;
    Fraction expected;
  };
  // For pi and 100 the search runs on 1/pi: the convergents are 0/1, 1/3 and 7/22, and the next
  // denominator, 333, is too large, so 7/22 comes back swapped as 22/7.
  const Case cases[] = {
      {100, M_PI, {22, 7}},
      {1000, M_PI, {355, 113}},
      {10, 0.5, {1, 2}},
      {1000, -0.75, {-3, 4}},
      {5, 0, {0, 1}},
      {1, 0.4, {0, 1}},
      {1, 0.6, {1, 1}},
      {1, 0.5, {0, 1}},   // A tie goes to the convergent.
      {3, 2.5, {3, 1}},   // Semiconvergent 1/3 of
                          // 1/2.5.
      {3, 10.0, {1, 0}},  // 0/1 is nearer 0.1 than 1/3.
      {3, -2.5, {-3, 1}},
      {10, inf, {1, 0}},
      {10, -inf, {-1, 0}},
      {10, std::nan(""), {0, 0}},
      {0, 0.5, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RationalApproximation(c.max, c.x), c.expected)
        << c.max << ", " << c.x;
  }
}

TEST(EnumConversionsTest, Tables) {
  // The bound is exclusive: 5 passes, while 6 and negative values end the process.
  EXPECT_EQ(CheckEnumBelow6(5), 5);
  EXPECT_EXIT(CheckEnumBelow6(6), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(CheckEnumBelow6(-1), testing::ExitedWithCode(1), "");
  EXPECT_EQ(EnumIdentity(42), 42);
  // 2 has no counterpart, so 3 and 4 each move down by one, and 2 itself is refused.
  const int remapped[][2] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}};
  for (const auto& [from, to] : remapped)
    EXPECT_EQ(EnumRemapSkippingTwo(from), to);
  EXPECT_EXIT(EnumRemapSkippingTwo(2), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(EnumRemapSkippingTwo(5), testing::ExitedWithCode(1), "");
  for (int v : {0, 1, 2, 3, 4, 5, 8, 9}) EXPECT_EQ(EnumByTable(v), v);
  // 6 and 7 fall back to 0 instead of being refused, although 8 and 9 above them keep their
  // values.
  EXPECT_EQ(EnumByTable(6), 0);
  EXPECT_EQ(EnumByTable(7), 0);
}

}  // namespace
}  // namespace korvex::model
