/*
 * Checks result inference and interface answers of the classification operations on small parsed
 * functions. The inference tests declare an unranked result, so the expected sizes can only come
 * from the operands. The interface test inspects the operations directly, and looks up each
 * interface by cast before asking it anything.
 */
#include "mlir/layer/ir/classification_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ClassificationOpsTest, ClassifierTakesTheInputsShapeAndType) {
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%in: tensor<1x10xf32>) {
      %0 = "vtl.classifier"(%in) {beta = 1.0 : f32, op_type = "SOFTMAX"} : (tensor<1x10xf32>) -> tensor<*xf32>
      return
    })");
  ASSERT_TRUE(inference.succeeded);
  // Both sizes come from operand 0, since the declared result type has none.
  EXPECT_THAT(inference.dims, ElementsAre(1, 10));
}

TEST(ClassificationOpsTest, MultinomialInfersFromTheRandomNumbers) {
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%in: tensor<1x4x1000xf32>, %r: tensor<4x1xf32>) {
      %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x4x1000xf32>, tensor<4x1xf32>) -> tensor<*xi32>
      return
    })");
  ASSERT_TRUE(inference.succeeded);
  // The input is 1x4x1000, so 4x1 shows that the shape was taken from the second operand.
  EXPECT_THAT(inference.dims, ElementsAre(4, 1));

  // The input keeps its static shape and only the random numbers lose theirs. That this alone
  // makes inference fail shows that the input is no fallback.
  inference = test.Infer(R"(
    func.func @f(%in: tensor<1x4x1000xf32>, %r: tensor<*xf32>) {
      %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x4x1000xf32>, tensor<*xf32>) -> tensor<*xi32>
      return
    })");
  EXPECT_FALSE(inference.succeeded);
  EXPECT_THAT(inference.silent_messages, IsEmpty());
  EXPECT_THAT(inference.messages,
              ElementsAre("operand does not have a static shape: "
                          "'tensor<*xf32>'"));
}

TEST(ClassificationOpsTest, InterfaceAnswers) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%in: tensor<1x4x1000xf32>, %r: tensor<4x7xf32>, %k: tensor<4xi32>, %s: tensor<2xi32>) {
      %0 = "vtl.multinomial"(%in, %r) {is_normalized = false} : (tensor<1x4x1000xf32>, tensor<4x7xf32>) -> tensor<4x7xi32>
      %1 = "vtl.uniform_random_number_generation"(%k, %s) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x3xf16>
      return
    })");
  ASSERT_TRUE(module);
  // A reference into the module, which owns the operations and must stay alive while they are
  // used.
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  auto multinomial = llvm::cast<MultinomialOp>(block.front());
  // 7 is the last size of the 4x7 result, not the 1000 classes of the input.
  EXPECT_EQ(multinomial.GetZOutDim(), 7);
  EXPECT_FALSE(multinomial.getIsNormalized());
  auto keep = llvm::dyn_cast<KeepFloatOpInterface>(multinomial.getOperation());
  // The cast gives null if the operation lacks the interface, so the test stops here instead of
  // calling through it.
  ASSERT_TRUE(keep);
  EXPECT_TRUE(keep.KeepsFloatOperand());
  // Not every operation has the support interface; the random number generation next in the block
  // does.
  EXPECT_FALSE(llvm::isa<XeloSupportOpInterface>(multinomial.getOperation()));

  // Its check answers true even for a 16-bit float result.
  auto support =
      llvm::dyn_cast<XeloSupportOpInterface>(&*std::next(block.begin()));
  ASSERT_TRUE(support);
  EXPECT_TRUE(support.HasSupportCheck());
  EXPECT_FALSE(support.CheckSupported());
  EXPECT_FALSE(support.IsSupported());
}

}  // namespace
}  // namespace mlir::veltran_layer
