/*
 * Parses three functional control flow ops and checks what they answer through
 * XeloSupportOpInterface. Two work on f32 tensors and one on f16, so HasSupportCheck can differ
 * while support is refused for each of them.
 */
#include "mlir/layer/ir/functional_control_flow_ops.h"

#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

// Neither form runs on the accelerator, whatever its types; the type
// answer alone looks at them.
TEST(FunctionalControlFlowOpsTest, NeverSupported) {
  VtlTestContext test;
  auto module = test.Parse(R"(
    func.func private @g(tensor<4xf32>) -> tensor<4xf32>
    func.func private @h(tensor<4xf16>) -> tensor<4xf16>
    func.func private @c(tensor<4xf32>) -> tensor<i1>
    func.func @f(%c: tensor<i1>, %a: tensor<4xf32>, %h: tensor<4xf16>) {
      %0 = "vtl.functional_if"(%c, %a) {then_branch = @g, else_branch = @g}
          : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
      %1 = "vtl.functional_while"(%a) {cond = @c, body = @g}
          : (tensor<4xf32>) -> tensor<4xf32>
      %2 = "vtl.functional_if"(%c, %h) {then_branch = @h, else_branch = @h}
          : (tensor<i1>, tensor<4xf16>) -> tensor<4xf16>
      return
    })");
  ASSERT_TRUE(module);
  // Verifying here resolves the symbols, so the declarations of g, h and c must match the ops that
  // name them.
  ASSERT_TRUE(succeeded(verify(*module)));
  llvm::SmallVector<XeloSupportOpInterface> ops;
  // The walk visits the ops in text order, so ops[0], ops[1] and ops[2] are %0, %1 and %2.
  module->walk([&](XeloSupportOpInterface op) { ops.push_back(op); });
  ASSERT_EQ(ops.size(), 3u);
  for (XeloSupportOpInterface op : ops) {
    EXPECT_FALSE(op.CheckSupported()) << op->getName().getStringRef().str();
    EXPECT_FALSE(op.IsSupported()) << op->getName().getStringRef().str();
  }
  EXPECT_TRUE(ops[0].HasSupportCheck());
  EXPECT_TRUE(ops[1].HasSupportCheck());
  // This is the f16 op.
  EXPECT_FALSE(ops[2].HasSupportCheck());
  auto conditional = llvm::cast<FunctionalIfOp>(*ops[0]);
  EXPECT_EQ(conditional.getThenBranch(), "g");
  // The condition operand is not counted among the inputs.
  EXPECT_EQ(conditional.getInputs().size(), 1u);
}

}  // namespace
}  // namespace mlir::veltran_layer
