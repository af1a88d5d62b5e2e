/*
 * Checks the activation translation by parsing attributes from text and examining the messages
 * that come out. The fixture's helpers parse a dictionary or a single attribute in the fixture's
 * context and hand it to the function under test. Expected fused and spline messages come from the
 * same builders the translation calls, so those cases check which function a name selects, not
 * what the function contains. Clamps, polynomials, spline numbers and scales are checked field by
 * field.
 */
#include "mlir/translate/activation_translation.h"

#include <cstdint>
#include <string>

#include "absl/base/casts.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "model/builders/activation.h"
#include "model/splines/spline_table.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::FlexibleActivationFunctionProto;
using korvex::model::SplineNumberProto;

class ActivationTranslationTest : public ::testing::Test {
 protected:
  FlexibleActivationFunctionProto Translate(const std::string& dictionary) {
    // The dictionary text is placed inside the dialect attribute's brackets, so the dialect's own
    // parser has to accept it before translation is reached.
    Attribute attr = parseAttribute(
        "#vtl.activation_function<" + dictionary + ">", context_.context());
    EXPECT_TRUE(attr) << dictionary;
    return TranslateActivationFunction(
        llvm::cast<FlexibleActivationFunctionAttr>(attr));
  }
  SplineNumberProto Number(const std::string& text) {
    // Takes a builtin attribute as written in MLIR text, such as 1.0 : f32; for a string the
    // quotes are part of `text`.
    return TranslateSplineNumber(parseAttribute(text, context_.context()));
  }

  // Owns the storage of the parsed attributes, so it must outlive their use. gtest builds a new
  // fixture, and with it a new context, for each test.
  VtlTestContext context_;
};

TEST_F(ActivationTranslationTest, NamesTheFusedActivations) {
  EXPECT_EQ(ActivationFromName("NONE"), 1);
  EXPECT_EQ(ActivationFromName("RELU"), 6);
  EXPECT_EQ(ActivationFromName("RELU6"), 7);
  EXPECT_EQ(ActivationFromName("EXP"), 10);
  EXPECT_EQ(ActivationFromName("SOFTPLUS"), 15);
  // "CLAMP" names an activation but not a fused one, and "RELU_6" falls between "RELU6" and
  // "SOFTPLUS" in the sorted table; both are misses and give 0.
  EXPECT_EQ(ActivationFromName("CLAMP"), 0);
  EXPECT_EQ(ActivationFromName("RELU_6"), 0);
}

TEST_F(ActivationTranslationTest, FusedNamesGiveTheirStandardFunction) {
  // Names of the same length as "SIN" and "CLAMP" are not mistaken for them.
  EXPECT_EQ(Translate(R"({name = "EXP"})").SerializeAsString(),
            korvex::model::MakeActivation(10).SerializeAsString());
  EXPECT_EQ(Translate(R"({name = "RELU6"})").SerializeAsString(),
            korvex::model::MakeActivation(7).SerializeAsString());
  // These two names are in neither lookup table; the translation handles them in branches of their
  // own, before any search.
  EXPECT_TRUE(Translate(R"({name = "SIN"})").has_sin());
  EXPECT_TRUE(Translate(R"({name = "ONE_TAILED_LOGISTIC_SIGMOID"})")
                  .has_one_tailed_logistic_sigmoid());
}

TEST_F(ActivationTranslationTest, SplineBackedNamesCopyTheTablesSpline) {
  using korvex::model::SplineKind;
  // Repeats the seven names of the translation's spline table; a name added there is covered only
  // once it is added here too.
  const std::pair<const char*, SplineKind> kNames[] = {
      {"ATAN", SplineKind::ATAN},
      {"ATAN_RECIP", SplineKind::ATAN_RECIP},
      {"IS_NEGATIVE", SplineKind::IS_NEGATIVE},
      {"LOG2_EXPONENT", SplineKind::LOG2_EXPONENT},
      {"LOG2_SIGNIFICAND", SplineKind::LOG2_SIGNIFICAND},
      {"PI_WITH_SIGN_OF", SplineKind::PI_WITH_SIGN_OF},
      {"TWO_TO_FRACTIONAL_X", SplineKind::TWO_TO_FRACTIONAL_X}};
  for (const auto& [name, kind] : kNames) {
    // Comparing serialized bytes covers the whole spline at once, pieces and coefficients
    // included.
    EXPECT_EQ(
        Translate(absl::StrCat("{name = \"", name, "\"}"))
            .piecewise_polynomial()
            .SerializeAsString(),
        korvex::model::SplineProtoForKind(korvex::model::SplineTable(), kind)
            .SerializeAsString())
        << name;
  }
}

TEST_F(ActivationTranslationTest, ClampKeepsOnlyTheGivenBounds) {
  // A bound of 0.0 must count as given, so presence is checked apart from the value.
  FlexibleActivationFunctionProto clamp =
      Translate(R"({name = "CLAMP", clamp_max = 0.0 : f32})");
  ASSERT_TRUE(clamp.has_clamp());
  EXPECT_TRUE(clamp.clamp().has_clamp_max());
  EXPECT_EQ(clamp.clamp().clamp_max(), 0.0f);
  EXPECT_FALSE(clamp.clamp().has_clamp_min());
  EXPECT_FALSE(clamp.clamp().has_function_name());
  EXPECT_FALSE(clamp.has_predicated_scale());

  FlexibleActivationFunctionProto both = Translate(
      R"({name = "CLAMP", clamp_min = -1.0 : f32, clamp_max = 2.0 : f32, function_name = "hard"})");
  EXPECT_EQ(both.clamp().clamp_min(), -1.0f);
  EXPECT_EQ(both.clamp().clamp_max(), 2.0f);
  EXPECT_EQ(both.clamp().function_name(), "hard");
}

TEST_F(ActivationTranslationTest, PiecewisePolynomialKeepsInfiniteEnds) {
  FlexibleActivationFunctionProto polynomial = Translate(
      R"({name = "PIECEWISE_POLYNOMIAL", intervals = [["-INF", 0.0 : f32], [0.0 : f32, "INF"]], polynomials = [[1.0 : f32], [0.5 : f32, 2.0 : f32]], function_name = "step", absolute_error = 0.25 : f32})");
  const korvex::model::SplineProto& spline = polynomial.piecewise_polynomial();
  EXPECT_EQ(spline.function_name(), "step");
  EXPECT_EQ(spline.absolute_error(), 0.25f);
  // Stops the test if the count is off, since pieces 0 and 1 are read next.
  ASSERT_EQ(spline.pieces_size(), 2);
  const auto& first = spline.pieces(0).interval();
  const auto& second = spline.pieces(1).interval();
  EXPECT_TRUE(first.low().infinity().negative());
  // 0.0 takes the zero case, which carries its own sign, and not a finite number with significand
  // 0.
  EXPECT_TRUE(first.high().has_zero());
  EXPECT_FALSE(first.high().zero().negative());
  EXPECT_FALSE(second.low().zero().negative());
  ASSERT_TRUE(second.high().has_infinity());
  EXPECT_FALSE(second.high().infinity().negative());
  // Each piece keeps the length of its own polynomial; the shorter one is not padded.
  EXPECT_EQ(spline.pieces(0).coefficients_size(), 1);
  EXPECT_EQ(spline.pieces(1).coefficients_size(), 2);
  // The translation fills in no domain, even though the two intervals together cover the whole
  // line.
  EXPECT_FALSE(spline.has_domain());
}

TEST_F(ActivationTranslationTest, SplineNumbersSplitFloatsExactly) {
  SplineNumberProto one = Number("1.0 : f32");
  ASSERT_TRUE(one.has_finite());
  EXPECT_FALSE(one.finite().negative());
  // A finite number is its significand times 2 to the exponent: 8388608 is 2^23, and 2^23 * 2^-23
  // = 1.0.
  EXPECT_EQ(one.finite().exponent(), -23);
  EXPECT_EQ(one.finite().significand(), 8388608u);
  SplineNumberProto half = Number("0.5 : f32");
  // Half of 1.0 keeps the significand and lowers the exponent by one: 2^23 * 2^-24 = 0.5.
  EXPECT_EQ(half.finite().exponent(), -24);
  EXPECT_EQ(half.finite().significand(), 8388608u);
  SplineNumberProto negative_zero = Number("-0.0 : f32");
  ASSERT_TRUE(negative_zero.has_zero());
  // The sign needs its own check, since -0.0 == 0.0 would hide its loss in a comparison of values.
  EXPECT_TRUE(negative_zero.zero().negative());
  EXPECT_TRUE(Number(R"("NaN")").has_nan());
  // Infinities and NaNs held as floats take their own cases.
  SplineNumberProto infinity = Number("0x7F800000 : f32");
  ASSERT_TRUE(infinity.has_infinity());
  EXPECT_FALSE(infinity.infinity().negative());
  EXPECT_TRUE(Number("0x7FC00000 : f32").has_nan());
}

TEST_F(ActivationTranslationTest, PredicatedScalesFollowTheName) {
  FlexibleActivationFunctionProto none =
      Translate(R"({name = "NONE", scale_pred = "NO_PREDICATION"})");
  // No scales are listed, yet the predicate alone brings the message into being.
  ASSERT_TRUE(none.has_predicated_scale());
  EXPECT_EQ(none.predicated_scale().scale_pred(),
            korvex::model::NO_PREDICATION);
  EXPECT_EQ(none.predicated_scale().per_z_out_scales_size(), 0);

  FlexibleActivationFunctionProto scaled = Translate(
      R"({name = "RELU", scale_pred = "GT_ZERO", per_z_out_scales = [2.0 : f32, "NaN", "-INF", "INF"]})");
  // RELU comes out as a clamp, and the scale is added beside it without displacing it.
  EXPECT_TRUE(scaled.has_clamp());
  EXPECT_EQ(scaled.predicated_scale().scale_pred(), korvex::model::GT_ZERO);
  // An assertion, because the indexed reads below need all four entries.
  ASSERT_EQ(scaled.predicated_scale().per_z_out_scales_size(), 4);
  EXPECT_EQ(scaled.predicated_scale().per_z_out_scales(0), 2.0f);
  // A NaN compares unequal even to itself, so the check is on its bits.
  EXPECT_EQ(
      absl::bit_cast<uint32_t>(scaled.predicated_scale().per_z_out_scales(1)),
      0x7FC00000u);
  EXPECT_EQ(scaled.predicated_scale().per_z_out_scales(2),
            -std::numeric_limits<float>::infinity());
  EXPECT_EQ(scaled.predicated_scale().per_z_out_scales(3),
            std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace mlir::veltran_layer
