#include "mlir/layer/dies/die_assignment_check.h"

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/layer/ir/region_control_flow_ops.h"

namespace mlir::veltran_layer {
namespace {

LogicalResult CheckPlacement(Operation* op, const OperationInfo& info,
                             func::FuncOp main) {
  auto function = op->getParentOfType<func::FuncOp>();
  const bool in_main = main && function == main;
  if (!in_main || IsInsideIfOrWhile(op)) {
    if (info.die_id == -1) return success();
    return op->emitOpError("in non-main func should not have assigned die");
  }
  if (info.die_id != -1) return success();
  return op->emitOpError("in the main function is not assigned to any die");
}

LogicalResult CheckOperands(Operation* op, const OperationInfo& info,
                            const OperationInfoMap& map) {
  for (auto [index, operand] : llvm::enumerate(op->getOperands())) {
    Operation* producer = operand.getDefiningOp();
    if (producer == nullptr || IsConstantLikeOp(producer)) continue;
    auto entry = map.find(producer);
    if (entry == map.end()) {
      return op->emitOpError("#")
             << index
             << " operand's defining op cannot be found in any segment";
    }
    if (entry->second.die_id > info.die_id) {
      return op->emitOpError("#")
             << index
             << " operand is defined by an op that is issued at a later die ("
             << entry->second.die_id << ") than this op's (" << info.die_id
             << ")";
    }
  }
  return success();
}

}  // namespace

bool IsInsideIfOrWhile(Operation* op) {
  for (Operation* parent = op->getParentOp(); parent != nullptr;
       parent = parent->getParentOp()) {
    if (llvm::isa<IfOp, WhileOp>(parent)) return true;
  }
  return false;
}

LogicalResult VerifyDieAssignment(ModuleOp module,
                                  const OperationInfoMap& map) {
  auto main = module.lookupSymbol<func::FuncOp>("main");
  // Module order rather than the map's, so that the operation named is the
  // same in every run.
  WalkResult walked = module->walk<WalkOrder::PreOrder>([&](Operation* op) {
    auto entry = map.find(op);
    if (entry == map.end()) return WalkResult::advance();
    if (failed(CheckPlacement(op, entry->second, main)) ||
        failed(CheckOperands(op, entry->second, map))) {
      return WalkResult::interrupt();
    }
    return WalkResult::advance();
  });
  return failure(walked.wasInterrupted());
}

}  // namespace mlir::veltran_layer
