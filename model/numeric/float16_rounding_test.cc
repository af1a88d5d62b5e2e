/*
 * Compares both 16-bit formats with known bit patterns, then uses round trips through float to
 * show where ties and overflow land.
 */
#include "model/numeric/float16_rounding.h"

#include <cmath>
#include <limits>

#include "gtest/gtest.h"

namespace korvex::numeric {
namespace {

TEST(Float16RoundingTest, Bfloat16) {
  EXPECT_EQ(Bfloat16BitsFromFloat(6.0f), 0x40c0);
  EXPECT_EQ(Bfloat16BitsFromFloat(1.0f), 0x3f80);
  // 257 lies halfway between 256 and 258: ties to the even 256.
  EXPECT_EQ(FloatFromBfloat16Bits(Bfloat16BitsFromFloat(257.0f)), 256.0f);
  // 259 is halfway between 258 and 260, and 260 has the even fraction.
  EXPECT_EQ(FloatFromBfloat16Bits(Bfloat16BitsFromFloat(259.0f)), 260.0f);
  // Seven fraction bits cannot hold 65535, so the carry raises the exponent and gives 2^16.
  EXPECT_EQ(FloatFromBfloat16Bits(Bfloat16BitsFromFloat(65535.0f)), 65536.0f);
  EXPECT_TRUE(std::isnan(FloatFromBfloat16Bits(
      Bfloat16BitsFromFloat(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(Float16RoundingTest, Half) {
  EXPECT_EQ(HalfBitsFromFloat(6.0f), 0x4600);
  EXPECT_EQ(HalfBitsFromFloat(1.0f), 0x3c00);
  EXPECT_EQ(HalfBitsFromFloat(-2.0f), 0xc000);
  EXPECT_EQ(HalfBitsFromFloat(65504.0f), 0x7bff);
  // From 65520 on the value rounds past the largest half.
  EXPECT_EQ(HalfBitsFromFloat(65519.0f), 0x7bff);
  EXPECT_EQ(HalfBitsFromFloat(65520.0f), 0x7c00);
  EXPECT_EQ(FloatFromHalfBits(0x7c00), std::numeric_limits<float>::infinity());
  // 2049 is a tie between 2048 and 2050.
  EXPECT_EQ(FloatFromHalfBits(HalfBitsFromFloat(2049.0f)), 2048.0f);
  // Above 2048 halves are 2 apart; 2051 ties upward to the even 2052.
  EXPECT_EQ(FloatFromHalfBits(HalfBitsFromFloat(2051.0f)), 2052.0f);
  // The half nearest to one third: 1365 / 4096.
  EXPECT_EQ(FloatFromHalfBits(0x3555), 0.333251953125f);
}

}  // namespace
}  // namespace korvex::numeric
