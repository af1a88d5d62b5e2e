/*
 * Runs the result check and the operand-based inference on parsed IR and compares the collected
 * messages. The constants of the first test infer their shape from a 1x5 value, whatever result
 * type is written. The second test uses function arguments as operands, so no op is needed.
 */
#include "mlir/layer/ir/inferred_shapes.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(VerifyInferredResultShapesTest, ComparesOnlyStaticResults) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f() {
      %0 = "vtl.generic_constant"() {value = dense<0> : tensor<1x5xi32>} : () -> tensor<1x4xi32>
      %1 = "vtl.generic_constant"() {value = dense<0> : tensor<1x5xi32>} : () -> tensor<1x?xi32>
      %2 = "vtl.generic_constant"() {value = dense<0> : tensor<1x5xi32>} : () -> tensor<1x5xi8>
      return
    })");
  ASSERT_TRUE(module);
  auto& ops = (*module->getOps<func::FuncOp>().begin()).front().getOperations();
  auto it = ops.begin();
  // The written 1x4 differs from the inferred 1x5 in the last dimension, which gives one failure
  // and one message.
  EXPECT_TRUE(failed(VerifyInferredResultShapes(&*it++)));
  EXPECT_THAT(test.messages(),
              ElementsAre("'vtl.generic_constant' op result type "
                          "'tensor<1x4xi32>' mismatches from the inferred "
                          "shape [1, 5]"));
  // The messages pile up in the test context, so they are cleared for the later check that the
  // next two ops report nothing.
  test.messages().clear();
  // A dynamic result is not compared, nor is the element type.
  EXPECT_TRUE(succeeded(VerifyInferredResultShapes(&*it++)));
  EXPECT_TRUE(succeeded(VerifyInferredResultShapes(&*it++)));
  EXPECT_THAT(test.messages(), IsEmpty());
}

TEST(InferTypeFromOperandTest, TakesTheOperandsShapeAndElementType) {
  VtlTestContext test;
  // One argument for each path: a static tensor, an unranked one, and an integer that has no shape
  // at all.
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<2x3xi8>, %b: tensor<*xf32>, %c: i32) { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  ValueShapeRange operands(ValueRange(function.getArguments()));
  Location location = UnknownLoc::get(test.context());

  llvm::SmallVector<ShapedTypeComponents> inferred;
  ASSERT_TRUE(succeeded(InferTypeFromOperand(0, location, operands, inferred)));
  ASSERT_EQ(inferred.size(), 1u);
  EXPECT_THAT(inferred[0].getDims(), ElementsAre(2, 3));
  EXPECT_TRUE(inferred[0].getElementType().isInteger(8));

  // The inference appends to the list, so the earlier result has to go before the failing calls
  // are checked for leaving it empty.
  inferred.clear();
  EXPECT_TRUE(
      failed(InferTypeFromOperand(1, std::nullopt, operands, inferred)));
  // The same failure without a location is silent; the next call repeats it with one and is
  // reported.
  EXPECT_THAT(test.messages(), IsEmpty());
  EXPECT_TRUE(failed(InferTypeFromOperand(1, location, operands, inferred)));
  EXPECT_TRUE(failed(InferTypeFromOperand(2, location, operands, inferred)));
  EXPECT_THAT(test.messages(),
              ElementsAre("operand does not have a static shape: "
                          "'tensor<*xf32>'",
                          "operand is not a shaped type: 'i32'"));
  EXPECT_THAT(inferred, IsEmpty());
}

}  // namespace
}  // namespace mlir::veltran_layer
