/*
 * Runs small modules in textual IR through the scalar, select and cast ops and compares shapes,
 * diagnostics and support answers. Parse yields a module whose ops the tests visit in order, Infer
 * yields an outcome with sizes and messages, and Verify yields the messages. Ops under inference
 * declare an unranked result, so the shape has to come from the op's own inference.
 */
#include "mlir/layer/ir/scalar_select_cast_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Both halves of HasImmediateIdentity are tested: ADD with an immediate and IDENTITY without one
// must each give false.
TEST(ScalarOpTest, ImmediateIdentityIsAConstantOfRankZero) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<1xi32>) {
      %0 = "vtl.scalar"() {op_type = "IDENTITY", immediate = 7 : i32} : () -> tensor<i32>
      %1 = "vtl.scalar"(%a) {op_type = "ADD", immediate = 7 : i32} : (tensor<1xi32>) -> tensor<1xi32>
      %2 = "vtl.scalar"(%a) {op_type = "IDENTITY"} : (tensor<1xi32>) -> tensor<1xi32>
      return
    })");
  ASSERT_TRUE(module);
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  // The iterator steps through the ops in textual order, so the casts below must follow the order
  // of %0, %1 and %2.
  auto it = block.begin();
  auto constant = llvm::cast<ScalarOp>(*it++);
  EXPECT_TRUE(constant.HasImmediateIdentity());
  EXPECT_EQ(constant.getImmediate(), 7u);
  EXPECT_FALSE(llvm::cast<ScalarOp>(*it++).HasImmediateIdentity());
  auto identity = llvm::cast<ScalarOp>(*it++);
  EXPECT_FALSE(identity.HasImmediateIdentity());
  EXPECT_FALSE(identity.getImmediate().has_value());

  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f() {
      %0 = "vtl.scalar"() {op_type = "IDENTITY", immediate = 7 : i32} : () -> tensor<*xi32>
      return
    })");
  ASSERT_TRUE(inference.succeeded);
  // The ranked flag sets rank 0 apart from an unranked result, which has no sizes either.
  EXPECT_TRUE(inference.ranked);
  EXPECT_THAT(inference.dims, IsEmpty());
}

// The operands differ in shape, [1] against [2, 1], so taking operand 0 by mistake would show.
TEST(ScalarOpTest, TwoOperandsInferTheSecondsShape) {
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%a: tensor<1xi32>, %b: tensor<2x1xi32>) {
      %0 = "vtl.scalar"(%a, %b) {op_type = "ADD"} : (tensor<1xi32>, tensor<2x1xi32>) -> tensor<*xi32>
      return
    })");
  ASSERT_TRUE(inference.succeeded);
  EXPECT_THAT(inference.dims, ElementsAre(2, 1));
}

TEST(ScalarOpTest, ShapeMessageFillsBothShapes) {
  VtlTestContext test;
  // One tensor and the immediate make the two operands ADD needs, so the count check passes and
  // the message comes from the shape comparison.
  EXPECT_THAT(test.Verify(R"(
    func.func @f(%a: tensor<1xi32>) {
      %0 = "vtl.scalar"(%a) {op_type = "ADD", immediate = 1 : i32} : (tensor<1xi32>) -> tensor<2xi32>
      return
    })"),
              ElementsAre("'vtl.scalar' op operand shape [1] doesn't match "
                          "the result shape [2]"));
}

TEST(SelectOpTest, InfersFromXAndAnswersSupport) {
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%c: tensor<4xi1>, %x: tensor<4xf32>, %y: tensor<4xf32>) {
      %0 = "vtl.select"(%c, %x, %y) : (tensor<4xi1>, tensor<4xf32>, tensor<4xf32>) -> tensor<*xf32>
      return
    })");
  ASSERT_TRUE(inference.succeeded);
  EXPECT_THAT(inference.dims, ElementsAre(4));

  // %y is static here, yet inference fails: it doesn't fall back from an unranked %x to the other
  // value.
  inference = test.Infer(R"(
    func.func @f(%c: tensor<4xi1>, %x: tensor<*xf32>, %y: tensor<4xf32>) {
      %0 = "vtl.select"(%c, %x, %y) : (tensor<4xi1>, tensor<*xf32>, tensor<4xf32>) -> tensor<*xf32>
      return
    })");
  EXPECT_FALSE(inference.succeeded);
  EXPECT_THAT(inference.messages,
              ElementsAre("operand does not have a static shape: "
                          "'tensor<*xf32>'"));

  // Holds one op for each support case below: i32 select, f16 select, cast and bitcast, in that
  // order.
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%c: tensor<4xi1>, %i: tensor<4xi32>, %h: tensor<4xf16>, %v: tensor<4xf32>) {
      %0 = "vtl.select"(%c, %i, %i) : (tensor<4xi1>, tensor<4xi32>, tensor<4xi32>) -> tensor<4xi32>
      %1 = "vtl.select"(%c, %h, %h) : (tensor<4xi1>, tensor<4xf16>, tensor<4xf16>) -> tensor<4xf16>
      %2 = "vtl.cast"(%v) : (tensor<4xf32>) -> tensor<4xi8>
      %3 = "vtl.bitcast"(%v) : (tensor<4xf32>) -> tensor<4xui32>
      return
    })");
  ASSERT_TRUE(module);
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  auto it = block.begin();
  auto integers = llvm::cast<XeloSupportOpInterface>(&*it++);
  EXPECT_FALSE(integers.CheckSupported());
  // In these cases HasSupportCheck is the opposite of CheckSupported: true for the i32 select,
  // false for the f16 one.
  EXPECT_TRUE(integers.HasSupportCheck());
  auto halves = llvm::cast<XeloSupportOpInterface>(&*it++);
  EXPECT_TRUE(halves.CheckSupported());
  EXPECT_FALSE(halves.HasSupportCheck());
  // The two ops left are the cast to i8 and the bitcast to ui32; both must be refused, by
  // IsSupported as well.
  for (int i = 0; i < 2; ++i) {
    auto conversion = llvm::cast<XeloSupportOpInterface>(&*it++);
    EXPECT_FALSE(conversion.CheckSupported());
    EXPECT_TRUE(conversion.HasSupportCheck());
    EXPECT_FALSE(conversion.IsSupported());
  }
}

// A cast keeps its input's shape.
TEST(CastOpTest, InfersTheInputsShape) {
  VtlTestContext test;
  // The element type changes from f32 to i8 while the sizes [2, 3] carry over.
  ExpectInferred(test.Infer(R"(
    func.func @f(%v: tensor<2x3xf32>) {
      %0 = "vtl.cast"(%v) : (tensor<2x3xf32>) -> tensor<*xi8>
      return
    })"),
                 {2, 3}, "");
}

}  // namespace
}  // namespace mlir::veltran_layer
