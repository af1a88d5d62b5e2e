// Takes the plain host edges away again from the entry function, keeping
// those that carry a host data type.

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_REMOVEINPUTOUTPUTOPSPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

class RemoveInputOutputOpsPass
    : public impl::RemoveInputOutputOpsPassBase<RemoveInputOutputOpsPass> {
 public:
  using RemoveInputOutputOpsPassBase::RemoveInputOutputOpsPassBase;

  void runOnOperation() override {
    if (entry_function_.empty()) return;
    auto function = llvm::dyn_cast_or_null<func::FuncOp>(
        SymbolTable::lookupSymbolIn(getOperation(), entry_function_));
    if (!function || function.isDeclaration()) return;
    Block& entry = function.getBody().front();

    for (BlockArgument argument : entry.getArguments()) {
      if (!argument.hasOneUse()) continue;
      auto input = llvm::dyn_cast<InputOp>(*argument.user_begin());
      if (!input || input.getHostDataType()) continue;
      input.getOutput().replaceAllUsesWith(argument);
      input.erase();
    }

    Operation* ret = entry.getTerminator();
    // Read each operand afresh: an output returned twice is gone, and its
    // second operand already redirected, once the first is handled.
    for (OpOperand& operand : ret->getOpOperands()) {
      auto output = operand.get().getDefiningOp<OutputOp>();
      if (!output || output.getHostDataType()) continue;
      output.getOutput().replaceAllUsesWith(output.getInput());
      output.erase();
    }
  }
};

}  // namespace

std::unique_ptr<Pass> CreateRemoveInputOutputOpsPass() {
  return std::make_unique<RemoveInputOutputOpsPass>();
}

}  // namespace mlir::veltran_layer
