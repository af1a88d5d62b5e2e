/*
 * Parses activation attributes from text and also builds them in code, then checks that
 * predicates, name lookup, special strings and builders agree on both. ParseActivation is the text
 * path, and the builder test compares its results with attributes made directly. Each test that
 * needs attributes makes its own VtlTestContext, which must outlive them because the context owns
 * their storage.
 */
#include "mlir/layer/ir/flexible_activation_function_attr.h"

#include "gtest/gtest.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

// `body` carries its own braces, so {name = "NONE"} becomes #vtl.activation_function<{name =
// "NONE"}>. A parse failure or an attribute of another kind gives null, which is why callers
// assert the result before calling methods on it.
FlexibleActivationFunctionAttr ParseActivation(VtlTestContext& test,
                                               llvm::StringRef body) {
  return llvm::dyn_cast_or_null<FlexibleActivationFunctionAttr>(parseAttribute(
      ("#vtl.activation_function<" + body + ">").str(), test.context()));
}

TEST(FlexibleActivationFunctionAttrTest, PredicatedNoneIsNoIdentity) {
  VtlTestContext test;
  auto none = ParseActivation(test, R"({name = "NONE"})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.IsNone());
  EXPECT_TRUE(none.IsIdentity());
  EXPECT_FALSE(none.HasScalePredication());
  EXPECT_FALSE(none.IsReciprocal());

  // The name is still NONE, so IsNone holds, but the scale predicate changes the values, so
  // IsIdentity must not hold.
  auto scaled = ParseActivation(
      test,
      R"({name = "NONE", scale_pred = "GE_ZERO", per_z_out_scales = [2.0]})");
  ASSERT_TRUE(scaled);
  EXPECT_TRUE(scaled.IsNone());
  EXPECT_FALSE(scaled.IsIdentity());
  EXPECT_TRUE(scaled.HasScalePredication());
  EXPECT_TRUE(ParseActivation(test, R"({name = "RECIPROCAL"})").IsReciprocal());
}

TEST(FlexibleActivationFunctionAttrTest, OnlyTheStandardNamesAreKnown) {
  for (const char* name :
       {"CLAMP_POSITIVE_TO_ZERO", "CLAMP_TO_N1_1",
        "CLASSIFY_NEGATIVE_ZERO_POSITIVE", "CLIPPED_LINEAR", "EXP", "LINEAR",
        "LOGISTIC", "NONE", "RECIPROCAL", "RECIPROCAL_SQRT", "RELU", "RELU6",
        "SOFTPLUS", "SQRT", "TANH"})
    EXPECT_TRUE(IsKnownActivationFunctionName(name)) << name;
  for (const char* name :
       {"ATAN", "ATAN_RECIP", "CLAMP", "IS_NEGATIVE", "LOG2_EXPONENT",
        "LOG2_SIGNIFICAND", "ONE_TAILED_LOGISTIC_SIGMOID",
        "PIECEWISE_POLYNOMIAL", "PI_WITH_SIGN_OF", "SIN",
        "TWO_TO_FRACTIONAL_X"})
    EXPECT_FALSE(IsKnownActivationFunctionName(name)) << name;
  // Matching is case-sensitive: "RELU" is known and "relu" is not.
  EXPECT_FALSE(IsKnownActivationFunctionName("relu"));
}

TEST(FlexibleActivationFunctionAttrTest, SpecialStringsAreExactlyThree) {
  VtlTestContext test;
  Builder builder(test.context());
  EXPECT_TRUE(IsFloatOrSpecialString(builder.getF32FloatAttr(1)));
  EXPECT_TRUE(IsFloatOrSpecialString(builder.getStringAttr("-INF")));
  EXPECT_TRUE(IsFloatOrSpecialString(builder.getStringAttr("NaN")));
  EXPECT_FALSE(IsFloatOrSpecialString(builder.getStringAttr("nan")));
  // Being a number is not enough; an integer attribute is refused.
  EXPECT_FALSE(IsFloatOrSpecialString(builder.getI32IntegerAttr(1)));
}

TEST(FlexibleActivationFunctionAttrTest, BuildersFillTheKeysTheyAreGiven) {
  VtlTestContext test;
  MLIRContext* context = test.context();
  Builder builder(context);
  // Empty arguments must leave their keys out entirely. Attributes are uniqued in their context,
  // so equality with the parsed text, which has just three keys, would fail if a builder stored
  // anything for an empty argument.
  auto clamp = FlexibleActivationFunctionAttr::GetClamp(
      builder.getF32FloatAttr(0), {}, builder.getStringAttr("relu"), {}, {},
      context);
  EXPECT_EQ(
      clamp,
      ParseActivation(
          test,
          R"({name = "CLAMP", clamp_min = 0.0 : f32, function_name = "relu"})"));

  auto polynomial = FlexibleActivationFunctionAttr::GetPiecewisePolynomial(
      builder.getArrayAttr({builder.getArrayAttr(
          {builder.getStringAttr("-INF"), builder.getF32FloatAttr(0)})}),
      builder.getArrayAttr({builder.getArrayAttr({})}),
      builder.getStringAttr("f"), builder.getF32FloatAttr(0.5),
      builder.getStringAttr("NO_PREDICATION"), {}, context);
  // Five values are passed and the name makes six; the empty argument adds no entry.
  EXPECT_EQ(polynomial.getValue().size(), 6u);
  // Verify takes a callback that starts a diagnostic, so it can run here without a parser, at an
  // unknown location.
  EXPECT_TRUE(succeeded(FlexibleActivationFunctionAttr::Verify(
      [&] { return emitError(UnknownLoc::get(context)); },
      polynomial.getValue())));

  auto scaled = FlexibleActivationFunctionAttr::get(
      context, builder.getStringAttr("RELU"), builder.getStringAttr("GT_ZERO"),
      builder.getArrayAttr({builder.getF32FloatAttr(1)}));
  EXPECT_EQ(scaled.GetName(), "RELU");
  EXPECT_TRUE(scaled.HasScalePredication());
  // Builders do not validate: an inconsistent attribute is kept as built.
  auto unchecked = FlexibleActivationFunctionAttr::get(
      context, builder.getStringAttr("Relu"));
  EXPECT_EQ(unchecked.GetName(), "Relu");
}

}  // namespace
}  // namespace mlir::veltran_layer
