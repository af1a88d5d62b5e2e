// Host edges of a device function: an input operation after every entry
// argument and an output operation before every returned value, in the
// inter-die form where a vtid names the traffic.

#include <cstdint>
#include <vector>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/vtid_attributes.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_ADDINPUTOUTPUTOPSPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// A short vtid array leaves the rest without a vtid.
int32_t VtidAt(const std::vector<int32_t>& vtids, unsigned index) {
  return index < vtids.size() ? vtids[index] : -1;
}

Operation* CreateEdgeOp(OpBuilder& builder, Location loc, Value value,
                        int32_t vtid, bool input) {
  Type type = value.getType();
  // Any negative entry means no traffic: an inter-die id is never negative.
  if (vtid < 0) {
    if (input) return builder.create<InputOp>(loc, type, value, Attribute());
    return builder.create<OutputOp>(loc, type, value, Attribute());
  }
  Attribute id = builder.getI32IntegerAttr(vtid);
  if (input) return builder.create<InterDieInputOp>(loc, type, value, id);
  return builder.create<InterDieOutputOp>(loc, type, value, id);
}

class AddInputOutputOpsPass
    : public VtlFunctionPass<
          impl::AddInputOutputOpsPassBase<AddInputOutputOpsPass>> {
 public:
  void runOnFunction(func::FuncOp function) override {
    Block& entry = function.getBody().front();
    OpBuilder builder(&entry, entry.begin());

    std::vector<int32_t> input_vtids = GetInputVtids(function);
    bool added = false;
    for (BlockArgument argument : entry.getArguments()) {
      if (argument.hasOneUse() && IsHostInputOp(*argument.user_begin()))
        continue;
      Operation* input =
          CreateEdgeOp(builder, function.getLoc(), argument,
                       VtidAt(input_vtids, argument.getArgNumber()), true);
      argument.replaceAllUsesExcept(input->getResult(0), input);
      added = true;
    }
    Changed(added);

    // Once control flow is lowered the entry block ends in a branch, and
    // the returns are elsewhere: nothing to add then.
    auto ret = llvm::dyn_cast<func::ReturnOp>(entry.getTerminator());
    if (!ret) return;
    builder.setInsertionPoint(ret);
    std::vector<int32_t> output_vtids = GetOutputVtids(function);
    for (OpOperand& operand : ret->getOpOperands()) {
      Value value = operand.get();
      Operation* producer = value.getDefiningOp();
      if (producer && IsHostOutputOp(producer)) continue;
      Operation* output =
          CreateEdgeOp(builder, value.getLoc(), value,
                       VtidAt(output_vtids, operand.getOperandNumber()), false);
      operand.set(output->getResult(0));
      Changed(true);
    }
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateAddInputOutputOpsPass() {
  return std::make_unique<AddInputOutputOpsPass>();
}

}  // namespace mlir::veltran_layer
