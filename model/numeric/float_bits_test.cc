/*
 * Checks how a single-precision bit pattern is split into sign, exponent and significand, how such
 * parts are packed back into 32-bit and 16-bit patterns, and how a float steps to its neighbour
 * when subnormals count as zero. The cases are tables of literal patterns, so a failure prints the
 * input that caused it. Refused input is tested by expecting the process to exit with code 1.
 */
#include "model/numeric/float_bits.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "gtest/gtest.h"
#include "model/testing/float_bits.h"

namespace korvex::model {
namespace {

using ::korvex::testing::BitsOf;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMinNormal = std::numeric_limits<float>::min();

// Compares bit patterns because == holds for -0 and +0, which the stepping table must tell apart.
bool SameFloat(float a, float b) { return BitsOf(a) == BitsOf(b); }

TEST(FloatBitsTest, DecomposeFloat32) {
  struct Case {
    uint32_t bits;
    uint8_t sign, exponent;
    uint32_t significand;
  };
  // Normal numbers carry bit 23 explicitly: 0xBFC00000 stores the field 0x400000 and yields
  // 0xC00000. A quiet NaN gets that bit too, while infinity has significand 0.
  const Case cases[] = {
      {0x3F800000, 0, 127, 0x800000},  // 1.0
      {0xBFC00000, 1, 127, 0xC00000},  // -1.5
      {0x80000000, 1, 0, 0},           // -0
      {0x00000001, 0, 0, 0},           // smallest subnormal
      {0xFF800000, 1, 255, 0},         // -inf
      {0x7FC00001, 0, 255, 0xC00001},  // quiet NaN
  };
  for (const Case& c : cases) {
    FloatParts parts = DecomposeFloat32(c.bits);
    EXPECT_EQ(parts.sign, c.sign) << std::hex << c.bits;
    EXPECT_EQ(parts.exponent, c.exponent) << std::hex << c.bits;
    EXPECT_EQ(parts.significand, c.significand) << std::hex << c.bits;
  }
  // Exponent 255 with a non-zero field but bit 22 clear is a signalling NaN, which ends the
  // process.
  EXPECT_EXIT(DecomposeFloat32(0x7F800001), ::testing::ExitedWithCode(1), "");
}

TEST(FloatBitsTest, PackingDropsImplicitBitAndHighSignBits) {
  EXPECT_EQ(FloatFromParts({0, 127, 0x800000}), 0x3F800000u);
  EXPECT_EQ(FloatFromParts({0, 0, 0}), 0u);
  EXPECT_EQ(FloatFromParts({1, 0xFF, 0}), 0xFF800000u);
  EXPECT_EQ(FloatFromParts({3, 127, 0}), 0xBF800000u);  // Lowest sign bit.
  EXPECT_EQ(FloatFromPartsRecord({1, 128, 0xC00000}), -3.0f);
  EXPECT_EQ(FloatFromPartsRecord(FloatToParts(0.1f)), 0.1f);
  EXPECT_EQ(HalfFromParts({1, 0x1F, 0}), 0xFC00);
  // 0x7FF loses bit 10 and leaves 0x3FF; with 15 << 10 = 0x3C00 that makes 0x3FFF.
  EXPECT_EQ(HalfFromParts({0, 15, 0x7FF}), 0x3FFF);
  EXPECT_EQ(BFloat16FromParts({1, 0xFF, 0}), 0xFF80);
  EXPECT_EQ(BFloat16FromParts({0, 127, 0x1FF}), 0x3FFF);
}

TEST(FloatBitsTest, NextAfterFlushDenormal) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float subnormal = kMinNormal / 4;
  struct Case {
    float x, toward, expected;
  };
  const Case cases[] = {
      {1.0f, kInf, std::nextafter(1.0f, kInf)},
      {1.0f, -kInf, std::nextafter(1.0f, -kInf)},
      {-kMinNormal, kInf, -0.0f},
      {0.0f, kInf, kMinNormal},
      {-0.0f, kInf, 0.0f},
      {0.0f, -kInf, -0.0f},
      {-0.0f, -kInf, -kMinNormal},
      {-0.0f, 0.0f, 0.0f},            // Equal: gives `toward`.
      {subnormal, kInf, kMinNormal},  // A subnormal counts as +0.
      {kMinNormal, -kInf, 0.0f},      // The subnormal result is flushed.
      {2.0f, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameFloat(NextAfterFlushDenormal(c.x, c.toward), c.expected))
        << c.x << " toward " << c.toward << " gave "
        << NextAfterFlushDenormal(c.x, c.toward);
  }
  EXPECT_TRUE(std::isnan(NextAfterFlushDenormal(nan, 1.0f)));
  EXPECT_TRUE(std::isnan(NextAfterFlushDenormal(1.0f, nan)));
}

}  // namespace
}  // namespace korvex::model
