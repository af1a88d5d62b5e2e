#include "mlir/layer/ir/transpose_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(TransposeOpTest, BuilderPermutesTheInputType) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<2x3x4xf32>, %u: tensor<*xf32>, %s: f32) { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  OpBuilder builder(test.context());
  builder.setInsertionPointToStart(&function.front());
  Location location = builder.getUnknownLoc();
  auto permuted = builder.create<TransposeOp>(
      location, function.getArgument(0), builder.getI32TensorAttr({2, 0, 1}));
  EXPECT_EQ(permuted.getType(),
            RankedTensorType::get({4, 2, 3}, builder.getF32Type()));
  EXPECT_TRUE(succeeded(mlir::verify(permuted)));
  auto unranked = builder.create<TransposeOp>(location, function.getArgument(1),
                                              builder.getI32TensorAttr({1, 0}));
  EXPECT_TRUE(llvm::isa<UnrankedTensorType>(unranked.getType()));
  EXPECT_THAT(test.messages(), IsEmpty());
  builder.create<TransposeOp>(location, function.getArgument(2),
                              builder.getI32TensorAttr({0}));
  EXPECT_THAT(test.messages(), ElementsAre("non-shaped-typed input"));
}

TEST(TransposeOpTest, PermutationHelpersDeclineOutOfRangeEntries) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<2x3xf32>) {
      %0 = "vtl.transpose"(%a) {permutation = dense<[-2, 1]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<2x3xf32>
      %1 = "vtl.transpose"(%a) {permutation = dense<[2, 0]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<2x3xf32>
      return
    })");
  ASSERT_TRUE(module);
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  auto negative = llvm::cast<TransposeOp>(block.front());
  EXPECT_THAT(*GetNormalizedPermutation(negative), ElementsAre(0, 1));
  EXPECT_TRUE(IsIdentityPermutation(negative));
  auto outside = llvm::cast<TransposeOp>(*std::next(block.begin()));
  EXPECT_FALSE(GetNormalizedPermutation(outside).has_value());
  EXPECT_FALSE(IsIdentityPermutation(outside));
}

TEST(TransposeOpTest, InferenceRequiresEntriesIndexingTheRank) {
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%a: tensor<2x3x4xf32>) {
      %0 = "vtl.transpose"(%a) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<*xf32>
      return
    })");
  ASSERT_TRUE(inference.succeeded);
  EXPECT_THAT(inference.dims, ElementsAre(4, 2, 3));
  for (const char* permutation :
       {"dense<[2, 0, 3]> : tensor<3xi32>", "dense<[-1, 0, 1]> : tensor<3xi32>",
        "dense<[1, 0]> : tensor<2xi32>"}) {
    inference =
        test.Infer(std::string(R"(
    func.func @f(%a: tensor<2x3x4xf32>) {
      %0 = "vtl.transpose"(%a) {permutation = )") +
                   permutation + R"(} : (tensor<2x3x4xf32>) -> tensor<*xf32>
      return
    })");
    EXPECT_FALSE(inference.succeeded) << permutation;
    EXPECT_THAT(inference.messages,
                ElementsAre("permutation does not index the input's "
                            "dimensions"));
  }
}

}  // namespace
}  // namespace mlir::veltran_layer
