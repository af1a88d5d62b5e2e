/*
 * Checks the operand segments of the branch operations, which must stay in step with the operands
 * when these are read, changed through the interface, or set by a builder. The first two tests
 * work on the branch at the head of kBlocks; the last feeds generic-form text to the verifier.
 */
#include "mlir/layer/ir/branch_ops.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;

// The branch has the operands c and a: the condition, one value for ^t and none for ^e, hence
// segments 1, 1, 0.
constexpr char kBlocks[] =
    "func.func @f(%c: tensor<1xi1>, %a: tensor<4xf32>) {\n"
    "  vtl.branch %c : tensor<1xi1>, ^t(%a : tensor<4xf32>), ^e\n"
    "^t(%x: tensor<4xf32>):\n"
    "  vtl.jump ^e\n"
    "^e:\n"
    "  return\n}";

TEST(BranchOpTest, SuccessorOperandsFollowTheSegments) {
  VtlTestContext test;
  auto module = test.Parse(kBlocks);
  ASSERT_TRUE(module);
  auto branch = llvm::cast<BranchOp>(VtlTestContext::FirstOp(*module));
  EXPECT_THAT(branch->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes")
                  .asArrayRef(),
              ElementsAre(1, 1, 0));
  auto interface = llvm::cast<BranchOpInterface>(*branch);
  EXPECT_EQ(interface.getSuccessorOperands(0).size(), 1u);
  EXPECT_EQ(interface.getSuccessorOperands(1).size(), 0u);
  // No constant is given for the condition, so neither successor can be chosen.
  EXPECT_EQ(interface.getSuccessorForOperands({}), nullptr);

  // Operands added through the interface's range resize the segments.
  llvm::SmallVector<Value> values(branch.getTrueDestOperands());
  // The values were copied out first, because appending changes the operand list that the original
  // range looks into.
  interface.getSuccessorOperands(1).append(values);
  EXPECT_THAT(branch->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes")
                  .asArrayRef(),
              ElementsAre(1, 1, 1));
  // The operands are now c, a, a; erasing the true side's only value leaves c, a with the second a
  // still on the false side.
  interface.getSuccessorOperands(0).erase(0);
  EXPECT_THAT(branch->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes")
                  .asArrayRef(),
              ElementsAre(1, 0, 1));
  EXPECT_EQ(branch.getCondition(), branch->getOperand(0));
}

TEST(BranchOpTest, BuildersFillTheSegmentsAndSuccessors) {
  VtlTestContext test;
  auto module = test.Parse(kBlocks);
  ASSERT_TRUE(module);
  auto branch = llvm::cast<BranchOp>(VtlTestContext::FirstOp(*module));
  Block* then_block = branch.getTrueDest();
  Block* exit_block = branch.getFalseDest();
  OpBuilder builder(branch);
  Value a = branch.getTrueDestOperands()[0];
  // The destinations are swapped against the parsed branch: the exit block comes first and takes
  // nothing, the other takes a, so the segments become 1, 0, 1.
  auto built = builder.create<BranchOp>(branch.getLoc(), branch.getCondition(),
                                        exit_block, then_block, ValueRange{},
                                        ValueRange{a});
  EXPECT_THAT(built->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes")
                  .asArrayRef(),
              ElementsAre(1, 0, 1));
  EXPECT_EQ(built.getTrueDest(), exit_block);
  EXPECT_EQ(built.getFalseDest(), then_block);
  auto jump = builder.create<JumpOp>(branch.getLoc(), exit_block);
  EXPECT_EQ(jump.getDest(), exit_block);
  EXPECT_EQ(jump->getNumOperands(), 0u);
  // Both operations were inserted before the existing branch. They are terminators in the middle
  // of a block, so they are removed again.
  jump->erase();
  built->erase();
}

TEST(BranchOpTest, ConditionSegmentOtherThanOneIsRefused) {
  VtlTestContext test;
  // The generic form states the segment sizes by hand. 2, 0, 0 adds up to the two operands
  // present, so only the condition count is wrong.
  EXPECT_THAT(
      test.Verify("func.func @f(%c: tensor<1xi1>) {\n"
                  "  \"vtl.branch\"(%c, %c)[^e, ^e] {operandSegmentSizes = "
                  "array<i32: 2, 0, 0>} : (tensor<1xi1>, tensor<1xi1>) -> ()\n"
                  "^e:\n  return\n}"),
      ElementsAre("'vtl.branch' op requires exactly one condition operand"));
  // The other two segments differ as well, 1 against 0, yet one message is expected: the verifier
  // returns before it compares sizes.
  EXPECT_THAT(
      test.Verify(
          "func.func @f(%c: tensor<1xi1>) {\n"
          "  \"vtl.loop_info\"(%c) {operandSegmentSizes = array<i32: 0, 1, 0>,"
          " edge_attributes = [\"FORWARD\"], iterations = dense<1> : "
          "tensor<1xi32>} : (tensor<1xi1>) -> ()\n  return\n}"),
      ElementsAre("'vtl.loop_info' op requires exactly one condition operand"));
}

}  // namespace
}  // namespace mlir::veltran_layer
