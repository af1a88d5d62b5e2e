/*
 * Checks the number encoding field by field and then through a decode. Round trips compare raw
 * bits, since float equality cannot tell -0 from +0 and fails for NaN. Hand-built messages cover
 * inputs the encoder does not produce, and the last test covers the piece and list builders.
 */
#include "model/splines/spline_numbers.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "gtest/gtest.h"
#include "model/testing/float_bits.h"

namespace korvex::model {
namespace {

using ::korvex::testing::BitsOf;

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SplineNumbersTest, FiniteValuesKeepTheirExactBits) {
  struct Case {
    float value;
    bool negative;
    int exponent;
    uint32_t significand;
  };
  // The largest float has biased exponent 254, so its exponent is 254 - 150 = 104 and its
  // significand is 2^24 - 1. The smallest normal has biased exponent 1, giving 2^23 * 2^-149 =
  // 2^-126.
  const Case cases[] = {
      {1.0f, false, -23, 8388608},
      {-1.0f, true, -23, 8388608},
      {2.0f, false, -22, 8388608},
      {std::numeric_limits<float>::max(), false, 104, 16777215},
      {std::numeric_limits<float>::min(), false, -149, 8388608},
  };
  for (const Case& c : cases) {
    SplineNumberProto number = MakeSplineNumber(c.value);
    // Stops the test here, because the finite fields mean nothing under another case.
    ASSERT_EQ(number.value_case(), SplineNumberProto::kFinite) << c.value;
    EXPECT_EQ(number.finite().negative(), c.negative) << c.value;
    EXPECT_EQ(number.finite().exponent(), c.exponent) << c.value;
    EXPECT_EQ(number.finite().significand(), c.significand) << c.value;
    EXPECT_EQ(BitsOf(DecodeSplineNumber(number)), BitsOf(c.value));
  }
}

TEST(SplineNumbersTest, SpecialValuesUseTheirCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    SplineNumberProto::ValueCase value_case;
    uint32_t decoded_bits;
  };
  // Both NaN signs decode to the same bits. The two subnormals use the finite case yet decode to
  // zeros of their own sign, unlike true zeros, which have a case of their own.
  const Case cases[] = {
      {0.0f, SplineNumberProto::kZero, 0x00000000},
      {-0.0f, SplineNumberProto::kZero, 0x80000000},
      {kInf, SplineNumberProto::kInfinity, 0x7F800000},
      {-kInf, SplineNumberProto::kInfinity, 0xFF800000},
      {nan, SplineNumberProto::kNan, 0x7FC00000},
      {-nan, SplineNumberProto::kNan, 0x7FC00000},
      {0x1p-149f, SplineNumberProto::kFinite, 0x00000000},  // Subnormal.
      {-0x1p-140f, SplineNumberProto::kFinite, 0x80000000},
  };
  for (const Case& c : cases) {
    SplineNumberProto number = MakeSplineNumber(c.value);
    EXPECT_EQ(number.value_case(), c.value_case) << c.value;
    EXPECT_EQ(BitsOf(DecodeSplineNumber(number)), c.decoded_bits) << c.value;
  }
  // A subnormal has biased exponent 0, so the stored exponent is 0 - 150.
  SplineNumberProto subnormal = MakeSplineNumber(0x1p-149f);
  EXPECT_EQ(subnormal.finite().exponent(), -150);
  EXPECT_EQ(subnormal.finite().significand(), 0u);
  EXPECT_TRUE(MakeSplineNumber(-0.0f).zero().negative());
  EXPECT_TRUE(MakeSplineNumber(-kInf).infinity().negative());
}

TEST(SplineNumbersTest, DecodeRoundsTheExactValueToFloat) {
  SplineNumberProto number;
  FloatPartsProto* parts = number.mutable_finite();
  parts->set_negative(true);
  parts->set_exponent(-25);
  parts->set_significand(3);  // -3/2^25, not a float's usual 24-bit form.
  EXPECT_EQ(DecodeSplineNumber(number), -0x3p-25f);
  // 3 * 2^1000 still fits in a double but exceeds the float range, so the narrowing yields an
  // infinity with the sign kept from above.
  parts->set_exponent(1000);
  EXPECT_EQ(DecodeSplineNumber(number), -kInf);
  // The fatal check ends the process, so the call runs in a child process that must exit with code
  // 1.
  EXPECT_EXIT(DecodeSplineNumber(SplineNumberProto()),
              ::testing::ExitedWithCode(1), "");
}

TEST(SplineNumbersTest, PieceBuilderKeepsOrder) {
  SplinePieceProto piece = MakeSplinePiece(-1.0f, 2.5f, {0.0f, -0.0f, 3.0f});
  EXPECT_EQ(DecodeSplineNumber(piece.interval().low()), -1.0f);
  EXPECT_EQ(DecodeSplineNumber(piece.interval().high()), 2.5f);
  ASSERT_EQ(piece.coefficients_size(), 3);
  // Compared as bits because an ordinary float comparison would also accept +0 in this position.
  EXPECT_EQ(BitsOf(DecodeSplineNumber(piece.coefficients(1))), 0x80000000u);
  EXPECT_EQ(DecodeSplineNumber(piece.coefficients(2)), 3.0f);
  EXPECT_EQ(MakeSplineNumbers({1.0f, kInf}).size(), 2u);
}

}  // namespace
}  // namespace korvex::model
