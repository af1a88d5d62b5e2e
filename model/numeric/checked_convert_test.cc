/*
 * Exercises the bounds, conversions and shifts on a few representative formats: unsigned with and
 * without a fraction, and signed with a wide and a narrow fraction. Double inputs are real values
 * that get scaled by the fraction, whereas integer inputs are already raw, and the expected
 * numbers depend on that difference. Fatal outcomes are in separate death tests, which match the
 * exit code and, for several cases, the bound named in the message.
 */
#include "model/numeric/checked_convert.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "gtest/gtest.h"

namespace korvex::numeric {
namespace {

using Step7 = UnsignedFixed<23, 7>;
using Index29 = UnsignedFixed<29, 0>;
using Tolerance = SignedFixed<33, 32>;
using Fraction7 = SignedFixed<8, 7>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FixedPointTest, Bounds) {
  // 23 bits in total, fraction included, give 2^23 - 1.
  EXPECT_EQ(Step7::MaxValue(), 0x7fffff);
  EXPECT_EQ(Step7::MinValue(), 0);
  EXPECT_EQ((UnsignedFixed<34, 32>::MaxValue()), 0x3ffffffffLL);
  EXPECT_EQ(Tolerance::MinValue(), -(int64_t{1} << 32));
  EXPECT_EQ(Tolerance::MaxValue(), (int64_t{1} << 32) - 1);
  // The widest format allowed: one of the 63 bits is the sign, which leaves 2^62 - 1.
  EXPECT_EQ((SignedFixed<63, 32>::MaxValue()), (int64_t{1} << 62) - 1);
  EXPECT_EQ(Fraction7::MinValue(), -128);
}

TEST(CheckedConvertTest, FromDoubleScalesAndRoundsTiesToEven) {
  // 0.5 * 2^7 = 64.
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kCheck, 0.5), 64);
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kCheck, 2.0), 256);
  // 2.5 / 128 etc. land exactly on ties once scaled by 2^7.
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kCheck, 2.5 / 128), 2);
  // Rounding half up would also give 4 here; together with the 2.5 case above, which gives 2, it
  // pins down ties to even.
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kCheck, 3.5 / 128), 4);
  EXPECT_EQ(CheckedConvert<Fraction7>(OverflowPolicy::kCheck, -2.5 / 128), -2);
  EXPECT_EQ(CheckedConvert<Fraction7>(OverflowPolicy::kCheck, -3.5 / 128), -4);
  // 2.6 is not a tie, so it goes to the nearest integer.
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kCheck, 2.6 / 128), 3);
}

TEST(CheckedConvertTest, FromDoubleLimits) {
  // The largest value is 65535.9921875; 65536 is above it.
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kCheck, 65535.9921875),
            0x7fffff);
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kSaturate, 65536.0),
            0x7fffff);
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kSaturate, -3.0), 0);
  // The lowest real value of this format is -1.0, stored as -128.
  EXPECT_EQ(CheckedConvert<Fraction7>(OverflowPolicy::kSaturate, -5.0), -128);
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kSaturate, kNaN), 0);
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kCheck, kNaN), 0);
  // Infinity meets the upper bound test and saturates, so it never reaches the cast.
  EXPECT_EQ(CheckedConvert<Step7>(OverflowPolicy::kSaturate, INFINITY),
            0x7fffff);
}

TEST(CheckedConvertDeathTest, FromDoubleOutOfRangeIsFatal) {
  // The message names the value and the bound it crossed.
  EXPECT_EXIT(CheckedConvert<Step7>(OverflowPolicy::kCheck, 65536.0),
              testing::ExitedWithCode(1),
              "source = 65536.*return_type::MaxValue\\(\\) = 8388607");
  // -0.01 scales to -1.28, and an unsigned target has no room below 0.
  EXPECT_EXIT(CheckedConvert<Step7>(OverflowPolicy::kCheck, -0.01),
              testing::ExitedWithCode(1),
              "source = -0.01.*return_type::MinValue\\(\\) = 0");
  // 1.0 is above 1 - 2^-32, the largest tolerance.
  EXPECT_EXIT(CheckedConvert<Tolerance>(OverflowPolicy::kCheck, 1.0),
              testing::ExitedWithCode(1), "");
  // 1.0 is in range; the policy alone is refused for a double source.
  EXPECT_EXIT(CheckedConvert<Step7>(OverflowPolicy::kWrap, 1.0),
              testing::ExitedWithCode(1), "");
}

TEST(CheckedConvertTest, FromIntegerPolicies) {
  EXPECT_EQ(CheckedConvert<Index29>(0x1fffffff, OverflowPolicy::kCheck),
            0x1fffffff);
  EXPECT_EQ(CheckedConvert<Index29>(0x20000000, OverflowPolicy::kSaturate),
            0x1fffffff);
  // 0x20000000 is 2^29, whose single set bit lies just above the 29 that are kept.
  EXPECT_EQ(CheckedConvert<Index29>(0x20000000, OverflowPolicy::kWrap), 0);
  EXPECT_EQ(CheckedConvert<Index29>(0x20000005, OverflowPolicy::kWrap), 5);
  EXPECT_EQ(CheckedConvert<Index29>(-1, OverflowPolicy::kSaturate), 0);
  // 200 is taken as a raw value and not multiplied by 2^7, so it is clamped to the raw maximum
  // 127.
  EXPECT_EQ(CheckedConvert<Fraction7>(200, OverflowPolicy::kSaturate), 127);
  EXPECT_EQ(CheckedConvert<Fraction7>(-200, OverflowPolicy::kSaturate), -128);
}

TEST(CheckedConvertDeathTest, FromIntegerFailures) {
  EXPECT_EXIT(CheckedConvert<Index29>(0x20000000, OverflowPolicy::kCheck),
              testing::ExitedWithCode(1),
              "source = 536870912.*return_type::MaxValue\\(\\) = 536870911");
  EXPECT_EXIT(CheckedConvert<Fraction7>(-129, OverflowPolicy::kCheck),
              testing::ExitedWithCode(1),
              "source = -129.*return_type::MinValue\\(\\) = -128");
  // Wrapping is refused for signed and fractional targets, even in range.
  EXPECT_EXIT(CheckedConvert<Fraction7>(1, OverflowPolicy::kWrap),
              testing::ExitedWithCode(1), "");
  // The extra parentheses stop the macro from splitting its argument at the comma between the
  // template arguments.
  EXPECT_EXIT((CheckedConvert<UnsignedFixed<18, 16>>(1, OverflowPolicy::kWrap)),
              testing::ExitedWithCode(1), "");
}

TEST(RoundingShiftTest, TiesToEvenForBothSigns) {
  struct Case {
    int64_t value;
    int shift;
    int64_t expected;
  };
  // For a shift of 25, 0x1000000 is exactly 0.5 and goes to the even 0, 0x3000000 is 1.5 and goes
  // to 2, and 0x1000001 is just over a half and goes to 1. The negative rows mirror these, which
  // shows that the flooring shift of a negative value is corrected properly. The last row lies
  // just below 1.
  const Case cases[] = {
      {0x1000000, 25, 0},  {0x3000000, 25, 2},
      {-0x1000000, 25, 0}, {-0x3000000, 25, -2},
      {0x1000001, 25, 1},  {-0x1000001, 25, -1},
      {5, 1, 2},           {7, 1, 4},
      {6, 2, 2},           {-6, 2, -2},
      {0x7fffffff, 31, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundingRightShift(c.value, c.shift), c.expected)
        << c.value << " >> " << c.shift;
  }
}

TEST(RoundingShiftTest, FloorAndCeil) {
  // -3 / 2 is -1.5, so floor and ceiling fall on either side of it; a shift truncating toward zero
  // would give -1 for both.
  EXPECT_EQ(FloorRightShift(-3, 1), -2);
  EXPECT_EQ(CeilRightShift(-3, 1), -1);
  EXPECT_EQ(FloorRightShift(5, 2), 1);
  EXPECT_EQ(CeilRightShift(5, 2), 2);
  // An exact quotient must not be bumped.
  EXPECT_EQ(CeilRightShift(8, 2), 2);
  // Shift 0 is allowed for floor and ceiling, unlike the rounding shift, which needs a half bit.
  EXPECT_EQ(CeilRightShift(8, 0), 8);
}

}  // namespace
}  // namespace korvex::numeric
