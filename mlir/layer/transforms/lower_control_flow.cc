// Region control flow becomes blocks of the enclosing region, joined by
// vtl.branch and vtl.jump, with values passed as block arguments.

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/IRMapping.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LOWERCONTROLFLOWPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Copies `region`'s blocks before `before`; the copy of its first block.
Block* CloneBlocksBefore(Region& region, Block* before, IRMapping& mapping) {
  region.cloneInto(before->getParent(), before->getIterator(), mapping);
  return mapping.lookup(&region.front());
}

// The continuation takes the construct's results as arguments.
void ReplaceResultsByArguments(Operation* op, Block* continuation) {
  for (OpResult result : op->getResults())
    result.replaceAllUsesWith(
        continuation->addArgument(result.getType(), op->getLoc()));
  op->erase();
}

// `block`'s yield becomes a jump to `dest` with the yielded values.
void JumpInsteadOfYield(Block* block, Block* dest, Location loc) {
  Operation* yield = block->getTerminator();
  OpBuilder builder(yield);
  builder.create<JumpOp>(loc, dest, yield->getOperands());
  yield->erase();
}

void LowerIf(IfOp op) {
  Location loc = op.getLoc();
  Block* before = op->getBlock();
  Block* continuation = before->splitBlock(op);
  IRMapping mapping;
  Block* then_block =
      CloneBlocksBefore(op.getThenBranch(), continuation, mapping);
  Block* else_block =
      CloneBlocksBefore(op.getElseBranch(), continuation, mapping);

  OpBuilder builder = OpBuilder::atBlockEnd(before);
  builder.create<BranchOp>(loc, op.getCondition(), then_block, else_block);
  JumpInsteadOfYield(then_block, continuation, loc);
  JumpInsteadOfYield(else_block, continuation, loc);
  ReplaceResultsByArguments(op, continuation);
}

void LowerWhile(WhileOp op) {
  Location loc = op.getLoc();
  Block* before = op->getBlock();
  Block* exit = before->splitBlock(op);
  IRMapping mapping;
  Block* cond = CloneBlocksBefore(op.getCond(), exit, mapping);
  Block* body = CloneBlocksBefore(op.getBody(), exit, mapping);

  OpBuilder builder = OpBuilder::atBlockEnd(before);
  builder.create<JumpOp>(loc, cond, op.getInputs());

  // Leaving the loop hands on the values the condition saw, which are
  // those of the last body run.
  Operation* yield = cond->getTerminator();
  builder.setInsertionPoint(yield);
  builder.create<BranchOp>(loc, yield->getOperand(0), body, exit,
                           cond->getArguments(), cond->getArguments());
  yield->erase();
  JumpInsteadOfYield(body, cond, loc);
  ReplaceResultsByArguments(op, exit);
}

class LowerControlFlowPass
    : public VtlFunctionPass<
          impl::LowerControlFlowPassBase<LowerControlFlowPass>> {
 public:
  void runOnFunction(func::FuncOp function) override {
    // Outermost first; a lowering moves nested constructs into the
    // function's region, so every walk starts again from the top.
    Changed(false);
    while (true) {
      Operation* found = nullptr;
      function.walk<WalkOrder::PreOrder>([&](Operation* op) {
        if (!llvm::isa<IfOp, WhileOp>(op)) return WalkResult::advance();
        found = op;
        return WalkResult::interrupt();
      });
      if (!found) return;
      Changed(true);
      if (auto if_op = llvm::dyn_cast<IfOp>(found))
        LowerIf(if_op);
      else
        LowerWhile(llvm::cast<WhileOp>(found));
    }
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateLowerControlFlowPass() {
  return std::make_unique<LowerControlFlowPass>();
}

}  // namespace mlir::veltran_layer
