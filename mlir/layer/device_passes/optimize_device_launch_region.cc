// Prepares launch regions for outlining: constants go where they are used,
// so that an outlined accelerator function carries its own, and no XELO
// launch result fills two places of one terminator.

#include <memory>
#include <vector>

#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Builders.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/ir/region_control_flow_ops.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_OPTIMIZEDEVICELAUNCHREGIONPASS
#include "mlir/layer/device_passes/passes.h.inc"

namespace {

bool IsParameterLike(Operation* op) {
  return llvm::isa<GenericConstantOp, BiasParameterOp, ParameterOp>(op);
}

DeviceLaunchOp OwningLaunch(Block* block) {
  return llvm::dyn_cast_or_null<DeviceLaunchOp>(block->getParentOp());
}

// Gives every use outside the constant's block a copy next to its user;
// parameters stay shared with die regions. The constant goes when no use
// is left on it.
void SinkConstantToUses(Operation* constant, bool parameter_like,
                        OpBuilder& builder) {
  bool kept = false;
  llvm::SmallVector<OpOperand*> uses;
  for (OpOperand& use : constant->getUses()) uses.push_back(&use);
  for (OpOperand* use : uses) {
    Operation* user = use->getOwner();
    Block* block = user->getBlock();
    if (block == constant->getBlock()) {
      kept = true;
      continue;
    }
    DeviceLaunchOp launch = OwningLaunch(block);
    if (launch && launch.getDeviceType() != "XELO" && parameter_like) {
      kept = true;
      continue;
    }
    builder.setInsertionPoint(user);
    Operation* copy = builder.clone(*constant);
    use->set(copy->getResult(0));
  }
  if (!kept) constant->erase();
}

void PlaceConstant(Operation* op, OpBuilder& builder) {
  if (IsParameterLike(op)) {
    Block* only_block = nullptr;
    bool one_block = !op->use_empty();
    for (Operation* user : op->getUsers()) {
      if (only_block == nullptr) only_block = user->getBlock();
      if (user->getBlock() != only_block) one_block = false;
    }
    if (one_block && OwningLaunch(only_block)) {
      op->moveBefore(only_block, only_block->begin());
    } else {
      SinkConstantToUses(op, /*parameter_like=*/true, builder);
    }
  } else if (llvm::isa<ConstNoneOp>(op)) {
    SinkConstantToUses(op, /*parameter_like=*/false, builder);
  }
}

// Gives the XELO launch of a repeated terminator operand one more result
// for the repetition; rescans after each rewrite, since the launch is
// rebuilt.
void SplitRepeatedLaunchResults(Operation* terminator, OpBuilder& builder) {
  bool rewritten = true;
  while (rewritten) {
    rewritten = false;
    llvm::DenseSet<Value> seen;
    for (OpOperand& operand : terminator->getOpOperands()) {
      Value value = operand.get();
      if (seen.insert(value).second) continue;
      auto result = llvm::dyn_cast<OpResult>(value);
      auto launch = result ? llvm::dyn_cast<DeviceLaunchOp>(result.getOwner())
                           : DeviceLaunchOp();
      if (!launch || launch.getDeviceType() != "XELO") continue;
      const unsigned j = result.getResultNumber();

      Operation* yield = launch.getBody().front().getTerminator();
      yield->insertOperands(yield->getNumOperands(), yield->getOperand(j));
      llvm::SmallVector<Type> types(launch->getResultTypes());
      types.push_back(result.getType());
      builder.setInsertionPoint(launch);
      auto widened = builder.create<DeviceLaunchOp>(
          launch.getLoc(), types, ValueRange{},
          llvm::ArrayRef<NamedAttribute>{
              builder.getNamedAttr("device_type", launch.getDeviceTypeAttr()),
              builder.getNamedAttr("instance_id", launch.getInstanceIdAttr())});
      widened.getBody().takeBody(launch.getBody());
      operand.set(widened->getResults().back());
      for (unsigned i = 0; i < launch->getNumResults(); ++i) {
        launch->getResult(i).replaceAllUsesWith(widened->getResult(i));
      }
      launch.erase();
      rewritten = true;
      break;
    }
  }
}

class OptimizeDeviceLaunchRegionPass
    : public impl::OptimizeDeviceLaunchRegionPassBase<
          OptimizeDeviceLaunchRegionPass> {
 public:
  void runOnOperation() override {
    func::FuncOp function = getOperation();
    if (function.isDeclaration()) return;
    OpBuilder builder(function.getContext());

    function->walk([&](Operation* holder) {
      for (Region& region : holder->getRegions()) {
        for (Block& block : region) {
          for (Operation& op : llvm::make_early_inc_range(block)) {
            PlaceConstant(&op, builder);
          }
        }
      }
    });

    std::vector<Operation*> terminators;
    function->walk([&](Operation* op) {
      if (llvm::isa<func::ReturnOp, YieldOp>(op)) terminators.push_back(op);
    });
    for (Operation* terminator : terminators) {
      SplitRepeatedLaunchResults(terminator, builder);
    }
  }
};

}  // namespace

std::unique_ptr<Pass> CreateOptimizeDeviceLaunchRegionPass() {
  return std::make_unique<OptimizeDeviceLaunchRegionPass>();
}

}  // namespace mlir::veltran_layer
