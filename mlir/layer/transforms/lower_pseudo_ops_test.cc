// A split whose parts would drop rows, which the verifier refuses once the
// axis is known, is left for the translator to refuse.

#include "gtest/gtest.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace {

TEST(LowerPseudoOpsTest, KeepsASplitThatDropsRows) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"mlir(
    func.func @f(%a: tensor<7x4xi8>) -> tensor<2x4xi8> {
      %d = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
      %0:3 = "vtl.pseudo_split"(%d, %a) {num_splits = 3 : i32} : (tensor<i32>, tensor<7x4xi8>) -> (tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>)
      return %0#2 : tensor<2x4xi8>
    })mlir");
  ASSERT_TRUE(module);

  PassManager pm(test.context());
  pm.enableVerifier(false);
  pm.addNestedPass<func::FuncOp>(CreateLowerPseudoOpsPass());
  ASSERT_TRUE(succeeded(pm.run(*module)));

  int splits = 0, slices = 0;
  module->walk([&](Operation* op) {
    splits += llvm::isa<PseudoSplitOp>(op);
    slices += llvm::isa<SliceOp>(op);
  });
  EXPECT_EQ(splits, 1);
  EXPECT_EQ(slices, 0);
}

}  // namespace
}  // namespace mlir::veltran_layer
