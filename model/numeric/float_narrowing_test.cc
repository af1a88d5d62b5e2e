#include "model/numeric/float_narrowing.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "absl/base/casts.h"
#include "gtest/gtest.h"
#include "model/numeric/float_bits.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

constexpr NarrowingMode kRound = NarrowingMode::kRounding;
constexpr NarrowingMode kExact = NarrowingMode::kExact;

FloatParts Parts(uint8_t sign, uint8_t exponent, uint32_t significand) {
  return {sign, exponent, significand};
}

uint32_t Bf16Word(const FloatParts& p, NarrowingMode mode) {
  return HalfPartsWord(PackParameterBfloat16(p, mode));
}
uint32_t HalfWord(const FloatParts& p, NarrowingMode mode) {
  return HalfPartsWord(PackParameterHalf(p, mode));
}

TEST(FloatNarrowingTest, WordsOfBothFormats) {
  struct Case {
    const char* what;
    FloatParts parts;
    uint32_t bf16_word;
    uint32_t half_word;
  };
  const Case cases[] = {
      {"1.0", Parts(0, 127, 0x800000), 0x807F00, 0x4000F00},
      {"-0", Parts(1, 0, 0), 1, 1},
      {"+0", Parts(0, 0, 0), 0, 0},
      {"-inf", Parts(1, 255, 0), 0xFF01, 0x1F01},
      // A NaN loses its sign.
      {"-NaN", Parts(1, 255, 0xC00001), 0xC0FF00, 0x6001F00},
      {"1.5", Parts(0, 127, 0xC00000), 0xC07F00, 0x6000F00},
  };
  for (const Case& c : cases) {
    for (NarrowingMode mode : {kRound, kExact}) {
      if (c.what[1] == 'N' && mode == kExact) continue;
      EXPECT_EQ(Bf16Word(c.parts, mode), c.bf16_word) << c.what;
      EXPECT_EQ(HalfWord(c.parts, mode), c.half_word) << c.what;
    }
  }
  EXPECT_EQ(
      BFloat16FromParts(PackParameterBfloat16(Parts(0, 127, 0x800000), kExact)),
      0x3F80);
  EXPECT_EQ(HalfFromParts(PackParameterHalf(Parts(0, 127, 0x800000), kExact)),
            0x3C00);
}

TEST(FloatNarrowingTest, Bfloat16RoundsHalfToEven) {
  struct Case {
    uint32_t significand;
    uint16_t expected;  // The significand of the result.
    uint8_t exponent;
  };
  const Case cases[] = {
      {0x80FFFF, 129, 127},   // Above the half: up.
      {0x808000, 128, 127},   // Tie, even: stays.
      {0x818000, 130, 127},   // Tie, odd: up to even.
      {0x807FFF, 128, 127},   // Below the half: down.
      {0xFFFFFF, 0x80, 128},  // Carries into the exponent.
  };
  for (const Case& c : cases) {
    const HalfParts p =
        PackParameterBfloat16(Parts(0, 127, c.significand), kRound);
    EXPECT_EQ(p.significand, c.expected) << std::hex << c.significand;
    EXPECT_EQ(p.exponent, c.exponent) << std::hex << c.significand;
  }
  // The carry out of exponent 254 is infinity.
  EXPECT_EQ(Bf16Word(Parts(1, 254, 0xFFFFFF), kRound), 0xFF01u);
}

TEST(FloatNarrowingTest, HalfRange) {
  // 2^15 is the top binade of half; 65504 its largest finite value.
  EXPECT_EQ(PackParameterHalf(Parts(0, 142, 0x800000), kRound).exponent, 30);
  const FloatParts f65504 = FloatToParts(65504.0f);
  const FloatParts f65520 = FloatToParts(65520.0f);
  for (NarrowingMode mode : {kRound, kExact}) {
    EXPECT_EQ(HalfFromParts(PackParameterHalf(f65504, mode)), 0x7BFF);
  }
  EXPECT_EQ(HalfFromParts(PackParameterHalf(f65520, kRound)), 0x7C00);
  EXPECT_EQ(HalfWord(Parts(0, 143, 0x800000), kRound), 0x1F00u);
  // 2^-27 flushes to a zero of its sign.
  EXPECT_EQ(HalfWord(Parts(1, 100, 0x800000), kRound), 1u);
  // Rounding below the smallest normal up to it keeps the value.
  EXPECT_EQ(HalfWord(Parts(0, 112, 0xFFFFFF), kRound), 0x4000100u);
}

TEST(FloatNarrowingDeathTest, ExactModeRefusesEveryLoss) {
  const FloatParts one_plus = Parts(0, 127, 0x800000 | 0x8);  // 1 + 2^-20.
  EXPECT_EXIT(PackParameterBfloat16(one_plus, kExact), ExitedWithCode(1), "");
  EXPECT_EXIT(PackParameterHalf(one_plus, kExact), ExitedWithCode(1), "");
  EXPECT_EXIT(PackParameterHalf(Parts(0, 143, 0x800000), kExact),
              ExitedWithCode(1), "");
  EXPECT_EXIT(PackParameterHalf(Parts(0, 100, 0x800000), kExact),
              ExitedWithCode(1), "");
  EXPECT_EXIT(PackParameterHalf(FloatToParts(65520.0f), kExact),
              ExitedWithCode(1), "");
}

TEST(FloatNarrowingDeathTest, BothModesRefuseUnnormalisedSignificands) {
  for (NarrowingMode mode : {kRound, kExact}) {
    EXPECT_EXIT(PackParameterBfloat16(Parts(0, 127, 0x400000), mode),
                ExitedWithCode(1), "");
    EXPECT_EXIT(PackParameterHalf(Parts(0, 127, 0x1800000), mode),
                ExitedWithCode(1), "");
  }
}

// The narrowing computed in double arithmetic: the value's binary
// significand of `bits` bits rounded with the current (nearest-even)
// rounding mode, then checked against the exponent range.
HalfParts Reference(float x, int bits, int bias, int max_exponent) {
  const uint8_t sign = std::signbit(x) ? 1 : 0;
  if (std::isnan(x)) {
    return {0, static_cast<uint8_t>(max_exponent),
            static_cast<uint16_t>(3u << (bits - 2))};
  }
  if (std::isinf(x)) return {sign, static_cast<uint8_t>(max_exponent), 0};
  if (std::fpclassify(x) != FP_NORMAL) return {sign, 0, 0};
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(static_cast<double>(x)),
                                     &exponent);  // In [0.5, 1).
  double significand = std::nearbyint(std::ldexp(fraction, bits));
  if (significand == std::ldexp(1.0, bits)) {
    significand /= 2;
    ++exponent;
  }
  const int biased = exponent - 1 + bias;
  if (biased >= max_exponent) {
    return {sign, static_cast<uint8_t>(max_exponent), 0};
  }
  if (biased <= 0) return {sign, 0, 0};
  return {sign, static_cast<uint8_t>(biased),
          static_cast<uint16_t>(significand)};
}

bool Same(const HalfParts& a, const HalfParts& b) {
  return a.sign == b.sign && a.exponent == b.exponent &&
         a.significand == b.significand;
}

// 10^7 floats: random bit patterns, half of them moved into the half
// range, a quarter of those cut to exact ties of one format or the other.
TEST(FloatNarrowingTest, AgreesWithAnIndependentReference) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<uint32_t> word;
  int64_t exact_compared = 0;
  for (int i = 0; i < 10'000'000; ++i) {
    uint32_t bits = word(random);
    switch (bits & 7) {
      case 1:
      case 2:
        bits = (bits & 0x807FFFFF) | (100 + (bits >> 8) % 46) << 23;
        break;
      case 3:
        bits = (bits & 0xFFFFE000) | 0x1000;  // A half tie.
        bits = (bits & 0x807FFFFF) | (100 + (bits >> 16) % 46) << 23;
        break;
      case 4:
        bits = (bits & 0xFFFF0000) | 0x8000;  // A bfloat16 tie.
        break;
      default:
        break;
    }
    const float x = absl::bit_cast<float>(bits);
    if (std::isnan(x) && (bits & 0x400000) == 0) continue;  // Signalling.
    const FloatParts parts = FloatToParts(x);
    const HalfParts bf16 = PackParameterBfloat16(parts, kRound);
    const HalfParts half = PackParameterHalf(parts, kRound);
    const HalfParts bf16_ref = Reference(x, 8, 127, 255);
    const HalfParts half_ref = Reference(x, 11, 15, 31);
    ASSERT_TRUE(Same(bf16, bf16_ref)) << std::hex << bits;
    ASSERT_TRUE(Same(half, half_ref)) << std::hex << bits;
    // Exact mode gives the same parts wherever the value is representable.
    const bool finite_nonzero = std::isfinite(x) && half.exponent != 0;
    if (finite_nonzero && half.exponent != 31 &&
        (parts.significand & 0x1FFF) == 0) {
      ASSERT_TRUE(Same(PackParameterHalf(parts, kExact), half))
          << std::hex << bits;
      ++exact_compared;
    }
    if (std::isfinite(x) && bf16.exponent != 255 && bf16.exponent != 0 &&
        (parts.significand & 0xFFFF) == 0) {
      ASSERT_TRUE(Same(PackParameterBfloat16(parts, kExact), bf16))
          << std::hex << bits;
    }
  }
  EXPECT_GT(exact_compared, 0);
}

}  // namespace
}  // namespace korvex::model
