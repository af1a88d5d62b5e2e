/*
 * Checks that inference copies the input's type and that the builder overloads store the expected
 * defaults. The builder test creates its operations in one parsed function and watches the
 * collected diagnostics, so the order of its checks matters.
 */
#include "mlir/layer/ir/rescaling_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RescalingOpTest, InfersTheInputsShapeAndType) {
  VtlTestContext test;
  // The declared result is unranked on purpose, so the four dimensions can come from the input
  // alone.
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%a: tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, %n: none) {
      %0 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, none) -> tensor<*xf32>
      return
    })");
  ASSERT_TRUE(inference.succeeded);
  EXPECT_THAT(inference.dims, ElementsAre(1, 8, 8, 16));
}

TEST(RescalingOpTest, BuildersFillTheDefaults) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<4xi8>, %s: i32) { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  OpBuilder builder(test.context());
  // New operations are placed ahead of the function's return, which has to stay last in the block.
  builder.setInsertionPointToStart(&function.front());
  Location location = builder.getUnknownLoc();
  Value input = function.getArgument(0);
  Value none = builder.create<ConstNoneOp>(location);
  auto output = RankedTensorType::get({4}, builder.getF32Type());

  auto plain = builder.create<RescalingOp>(location, output, input, none);
  EXPECT_TRUE(plain.getOutputActivationPerZOutScales().empty());
  EXPECT_EQ(plain.getPerZOutScalesPadding(), "NONE");
  EXPECT_TRUE(plain.getActivationFunction().IsIdentity());
  EXPECT_FALSE(plain.getPreprocessingFunction().has_value());
  // Verification ends early here because the bias has none type.
  EXPECT_TRUE(succeeded(mlir::verify(plain)));

  // This overload takes the activation as a bare name and wraps it in the activation attribute.
  // The Attribute casts pick it among the overloads.
  auto named = builder.create<RescalingOp>(
      location, output, input, none, Attribute(builder.getF32ArrayAttr({2.0f})),
      Attribute(builder.getStringAttr("FLOAT_MAX")),
      builder.getStringAttr("RELU"));
  EXPECT_EQ(named.getActivationFunction().GetName(), "RELU");

  // No output type is passed, so the result takes the input's i8 tensor type and not the f32 type
  // used above.
  auto inferred = builder.create<RescalingOp>(
      location, input, none, Attribute(), builder.getF32ArrayAttr({}),
      builder.getStringAttr("NONE"), plain.getActivationFunctionAttr());
  EXPECT_EQ(inferred.getType(), input.getType());
  // Confirms that no earlier builder reported anything, so the message expected below belongs to
  // the next call, which passes the i32 scalar as input.
  EXPECT_THAT(test.messages(), IsEmpty());
  builder.create<RescalingOp>(location, function.getArgument(1), none,
                              Attribute(), builder.getF32ArrayAttr({}),
                              builder.getStringAttr("NONE"),
                              plain.getActivationFunctionAttr());
  EXPECT_THAT(test.messages(), ElementsAre("non-shaped-typed input"));
}

}  // namespace
}  // namespace mlir::veltran_layer
