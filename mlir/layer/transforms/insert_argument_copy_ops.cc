// Every value that arrives over a branch passes through an explicit copy,
// which the translator turns into an argument-copy layer.

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_INSERTARGUMENTCOPYOPSPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

class InsertArgumentCopyOpsPass
    : public VtlFunctionPass<
          impl::InsertArgumentCopyOpsPassBase<InsertArgumentCopyOpsPass>> {
 public:
  void runOnFunction(func::FuncOp function) override {
    bool copied = false;
    // The entry block is skipped because its arguments are the function's own, not values passed
    // by a branch. Blocks inside nested regions are not visited.
    for (Block& block : llvm::drop_begin(function.getBody())) {
      // The insertion point stays before the block's original first operation, so the copies line
      // up in argument order ahead of every use in the block.
      OpBuilder builder(&block, block.begin());
      for (BlockArgument argument : block.getArguments()) {
        auto copy = builder.create<ArgumentCopyOp>(
            argument.getLoc(), argument.getType(), argument);
        // The copy itself is excepted, or it would end up reading its own result.
        argument.replaceAllUsesExcept(copy.getOutput(), copy);
        copied = true;
      }
    }
    Changed(copied);
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateInsertArgumentCopyOpsPass() {
  return std::make_unique<InsertArgumentCopyOpsPass>();
}

}  // namespace mlir::veltran_layer
