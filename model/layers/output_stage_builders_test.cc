/*
 * Checks the multiplier rule, the two record builders and the small value types that their records
 * hold. Expected numbers are mostly exact in binary, so plain equality works, and rounding is
 * tested on its own with values that do round. The death tests expect exit code 1 and accept any
 * message, since the pattern is empty.
 */
#include "model/layers/output_stage_builders.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/layers/layer_evaluator.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives one piece with coefficients {1, 0.5}, so a scale applied to the polynomial can be read
// straight off them. Passing nullopt as the domain leaves covered_range empty, which mode 0
// refuses and the other modes accept.
model::PiecewisePolynomial Polynomial(
    std::optional<std::pair<float, float>> domain, int32_t symmetry = 0) {
  model::PiecewisePolynomial polynomial;
  polynomial.pieces.push_back({-1.0f, 1.0f, {1.0f, 0.5f}});
  polynomial.degree = 1;
  polynomial.symmetry = symmetry;
  polynomial.covered_range = domain;
  polynomial.function_name = "f";
  return polynomial;
}

TEST(ChannelMultipliersTest, CollapsesEqualScales) {
  struct Case {
    std::vector<float> scales;
    std::optional<float> extra;
    std::vector<float> expected;
  };
  // With a = 0.5 and b = 4 the base product is 2. Three scales of 2 collapse to one 4, but a
  // single differing entry keeps the whole list, repeats included: {2, 2, 3} gives {4, 4, 6}. The
  // `extra` factor comes last, as in 1 x 0.5 x 4 x 0.5 = 1.
  const Case cases[] = {
      {{}, std::nullopt, {0.5f * 4.0f}},
      {{}, 3.0f, {6.0f}},
      {{2.0f, 2.0f, 2.0f}, std::nullopt, {4.0f}},
      {{2.0f, 2.0f, 3.0f}, std::nullopt, {4.0f, 4.0f, 6.0f}},
      {{1.0f, 2.0f}, 0.5f, {1.0f, 2.0f}},
      {{2.0f, 2.0f}, 0.5f, {2.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelMultipliers(c.scales, c.extra, 0.5f, 4.0f), c.expected);
  }
}

TEST(ChannelMultipliersTest, NaNScaleCountsAsDifferent) {
  const std::vector<float> result =
      ChannelMultipliers({kNaN, kNaN}, std::nullopt, 1.0f, 1.0f);
  // Two entries show that the list did not collapse. The value needs isnan because NaN never
  // equals itself.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_TRUE(std::isnan(result[0]));
}

TEST(ChannelMultipliersTest, KeepsLeftToRightSinglePrecisionOrder) {
  // (a * s) * b and a * (s * b) round differently for these values.
  const float a = 0.1f, s = 3.0f, b = 1.0f / 3.0f;
  const std::vector<float> one = ChannelMultipliers({s}, std::nullopt, a, b);
  // The volatile store forces the first product to be rounded to a float before it is multiplied
  // by b. Without it the compiler could keep more precision and the expected value might differ.
  volatile float ordered = a * s;
  EXPECT_EQ(one[0], ordered * b);
  // The second scale differs from the first, so this call takes the one-per-scale path, whereas
  // the call above took the collapsed one.
  const std::vector<float> two =
      ChannelMultipliers({s, 1.0f}, std::nullopt, a, b);
  volatile float per_channel = s * a;
  EXPECT_EQ(two[0], per_channel * b);
}

TEST(MakeRescaleEvaluatorTest, BoundsAndMultipliers) {
  const RescaleEvaluator unbounded =
      MakeRescaleEvaluator(BiasSource(), 0, {}, {}, std::nullopt, 0.5f, 4.0f,
                           std::nullopt, std::nullopt, ZeroPointOffset(0, 7));
  EXPECT_EQ(unbounded.low, -kInf);
  EXPECT_EQ(unbounded.high, kInf);
  EXPECT_THAT(unbounded.multipliers_a, ElementsAre(2.0f));
  EXPECT_THAT(unbounded.multipliers_b, ElementsAre(2.0f));
  EXPECT_EQ(std::get<uint16_t>(unbounded.offset), 7);

  // The bounds are scaled by 4 but not by `extra`: -1.5 becomes -6 and 2 becomes 8. The
  // multipliers take both, so scale 1 gives 1 x 0.5 x 4 x 2 = 4, and the empty second list gives
  // the same 4. Data type 2 yields an int32_t offset of 0 although the zero point is 7.
  const RescaleEvaluator bounded = MakeRescaleEvaluator(
      BiasSource::FromList({-3}), 1, {1.0f, 2.0f}, {}, -1.5f, 0.5f, 4.0f, 2.0f,
      2.0f, ZeroPointOffset(2, 7));
  EXPECT_EQ(bounded.low, -6.0f);
  EXPECT_EQ(bounded.high, 8.0f);
  EXPECT_EQ(bounded.scale_kind, 1);
  EXPECT_THAT(bounded.multipliers_a, ElementsAre(4.0f, 8.0f));
  EXPECT_THAT(bounded.multipliers_b, ElementsAre(4.0f));
  EXPECT_THAT(bounded.bias.Values(), ElementsAre(-3));
  EXPECT_EQ(std::get<int32_t>(bounded.offset), 0);
}

TEST(MakeRescaleEvaluatorDeathTest, RejectsBadInverseScaleAndNaNBounds) {
  const auto build = [](float inverse, std::optional<float> lower) {
    MakeRescaleEvaluator(BiasSource(), 0, {}, {}, lower, 1.0f, inverse,
                         std::nullopt, std::nullopt, ZeroPointOffset(0, 0));
  };
  EXPECT_EXIT(build(kInf, std::nullopt), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(build(0.0f, std::nullopt), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(build(kNaN, std::nullopt), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(build(1.0f, kNaN), testing::ExitedWithCode(1), "");
  // The helper above fixes `upper` to nullopt, so the NaN upper bound needs a direct call.
  EXPECT_EXIT(
      MakeRescaleEvaluator(BiasSource(), 0, {}, {}, std::nullopt, 1.0f, 1.0f,
                           kNaN, std::nullopt, ZeroPointOffset(0, 0)),
      testing::ExitedWithCode(1), "");
}

TEST(MakeFunctionEvaluatorTest, InputIntervalByModeAndBounds) {
  struct Case {
    int32_t mode;
    int32_t symmetry;
    std::optional<float> lower;
    std::optional<float> upper;
    float low;
    float high;
  };
  // Bounds can only narrow the interval, so -5 and 5 leave [-2, 3] as it is. In the row with
  // symmetry 2 and upper bound 1, the low end mirrors the domain's 3 rather than the narrowed 1.
  const Case cases[] = {
      // Mode 0 starts from the domain [-2, 3].
      {0, 0, std::nullopt, std::nullopt, -2.0f, 3.0f},
      {0, 0, -1.0f, 1.0f, -1.0f, 1.0f},
      {0, 0, -5.0f, 5.0f, -2.0f, 3.0f},
      // Symmetric polynomials without a lower bound mirror the high end.
      {0, 1, std::nullopt, std::nullopt, -3.0f, 3.0f},
      {0, 2, std::nullopt, 1.0f, -3.0f, 1.0f},
      {0, 2, -1.0f, std::nullopt, -1.0f, 3.0f},
      // Other modes ignore the domain.
      {1, 0, std::nullopt, std::nullopt, -kInf, kInf},
      {3, 0, 0.0f, std::nullopt, 0.0f, kInf},
  };
  for (const Case& c : cases) {
    const FunctionEvaluator record = MakeFunctionEvaluator(
        BiasSource(), 0, {}, {}, c.lower, 0.5f, 4.0f, c.upper, c.mode,
        Polynomial(std::make_pair(-2.0f, 3.0f), c.symmetry),
        ZeroPointOffset(0, 0));
    EXPECT_EQ(record.input_low, c.low) << "mode " << c.mode;
    EXPECT_EQ(record.input_high, c.high) << "mode " << c.mode;
    EXPECT_EQ(record.mode, c.mode);
  }
}

TEST(MakeFunctionEvaluatorTest, OutputScaleGoesIntoThePolynomialOnly) {
  const auto build = [](float inverse) {
    return MakeFunctionEvaluator(
        BiasSource(), 0, {2.0f, 3.0f}, {}, std::nullopt, 0.5f, inverse,
        std::nullopt, 1, Polynomial(std::nullopt), ZeroPointOffset(5, 0));
  };
  const FunctionEvaluator quarter = build(4.0f);
  const FunctionEvaluator eighth = build(8.0f);
  // The multipliers are scale x input scale, 2 x 0.5 = 1 and 3 x 0.5 = 1.5, and must not change
  // when the inverse output scale doubles. The coefficients {1, 0.5} become {4, 2} and then {8,
  // 4}.
  EXPECT_THAT(quarter.multipliers_a, ElementsAre(1.0f, 1.5f));
  EXPECT_EQ(quarter.multipliers_a, eighth.multipliers_a);
  EXPECT_THAT(quarter.multipliers_b, ElementsAre(0.5f));
  EXPECT_THAT(quarter.polynomial.pieces[0].coefficients,
              ElementsAre(4.0f, 2.0f));
  EXPECT_THAT(eighth.polynomial.pieces[0].coefficients,
              ElementsAre(8.0f, 4.0f));
  EXPECT_EQ(eighth.polynomial.function_name, "f");
}

TEST(MakeFunctionEvaluatorDeathTest, Failures) {
  const auto build = [](float inverse, int32_t mode,
                        std::optional<float> lower) {
    MakeFunctionEvaluator(BiasSource(), 0, {}, {}, lower, 1.0f, inverse,
                          std::nullopt, mode, Polynomial(std::nullopt),
                          ZeroPointOffset(0, 0));
  };
  // The polynomial here has no domain, so the cases about scales and bounds use mode 1. In mode 0
  // the missing domain would also end the process and hide what is being tested.
  EXPECT_EXIT(build(kInf, 1, std::nullopt), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(build(kNaN, 1, std::nullopt), testing::ExitedWithCode(1), "");
  // Mode 0 without a domain.
  EXPECT_EXIT(build(1.0f, 0, std::nullopt), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(build(1.0f, 1, kNaN), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(MakeFunctionEvaluator(BiasSource(), 0, {}, {}, std::nullopt, 1.0f,
                                    1.0f, kNaN, 1, Polynomial(std::nullopt),
                                    ZeroPointOffset(0, 0)),
              testing::ExitedWithCode(1), "");
}

TEST(LayerEvaluatorTest, AlternativeIndex) {
  const RescaleEvaluator rescale =
      MakeRescaleEvaluator(BiasSource(), 0, {}, {}, std::nullopt, 1.0f, 1.0f,
                           std::nullopt, std::nullopt, ZeroPointOffset(3, 0));
  // The expected indices add up from the data type, plus 6 for a function record, plus 12 when the
  // first argument is true. So (true, 5, function) is 12 + 6 + 5 = 23, and data type 6 is
  // rejected.
  EXPECT_EQ(LayerEvaluator(false, 3, rescale).index(), 3);
  EXPECT_EQ(LayerEvaluator(true, 3, rescale).index(), 15);
  FunctionEvaluator function;
  EXPECT_EQ(LayerEvaluator(false, 1, function).index(), 7);
  EXPECT_EQ(LayerEvaluator(true, 5, function).index(), 23);
  EXPECT_FALSE(LayerEvaluator().built());
  EXPECT_EXIT(LayerEvaluator(false, 6, rescale), testing::ExitedWithCode(1),
              "");
}

TEST(BiasSourceTest, ReaderIsCalledWhenRead) {
  std::vector<int32_t> stored = {1};
  const BiasSource source =
      BiasSource::FromReader([&stored] { return stored; });
  // The list changes after the source is made, so reading {4, 5} proves that nothing was cached.
  // The lambda holds a reference, so `stored` must outlive every read.
  stored = {4, 5};
  EXPECT_TRUE(source.is_reader());
  EXPECT_THAT(source.Values(), ElementsAre(4, 5));
}

TEST(ZeroPointOffsetTest, FormByDataType) {
  // std::get throws if another alternative is held, so each line checks the form as well as the
  // value. The zero point 300 does not fit in 8 bits and must arrive whole for type 1, while the
  // forms for types 2, 4 and 5 hold zero instead.
  EXPECT_EQ(std::get<uint16_t>(ZeroPointOffset(1, 300)), 300);
  EXPECT_EQ(std::get<int32_t>(ZeroPointOffset(2, 300)), 0);
  EXPECT_EQ(std::get<model::HalfParts>(ZeroPointOffset(4, 300)).exponent, 0);
  EXPECT_EQ(std::get<model::FloatParts>(ZeroPointOffset(5, 300)).significand,
            0u);
}

}  // namespace
}  // namespace korvex
