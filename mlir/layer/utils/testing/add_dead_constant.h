#ifndef KORVEX_MLIR_LAYER_UTILS_TESTING_ADD_DEAD_CONSTANT_H_
#define KORVEX_MLIR_LAYER_UTILS_TESTING_ADD_DEAD_CONSTANT_H_

// For tests of the passes that leave a run out: a pass that adds a dead
// constant, which any driver run erases, at the top of each function.
// Claiming it changed nothing, it shows which later runs were left out:
// its "dense<7>" constant survives exactly those.

#include <cstdint>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/Pass/Pass.h"

namespace mlir::veltran_layer::testing {

class AddDeadConstant
    : public PassWrapper<AddDeadConstant, OperationPass<func::FuncOp>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(AddDeadConstant)
  // `reports_change` false: the pass claims it changed nothing.
  explicit AddDeadConstant(bool reports_change)
      : reports_change_(reports_change) {}

  void runOnOperation() final {
    func::FuncOp function = getOperation();
    OperationState state(function.getLoc(), "vtl.generic_constant");
    auto type = RankedTensorType::get({}, IntegerType::get(&getContext(), 32));
    state.addAttribute("value", DenseElementsAttr::get(type, int32_t{7}));
    state.addTypes(type);
    OpBuilder builder(&getContext());
    builder.setInsertionPointToStart(&function.getBody().front());
    builder.create(state);
    if (!reports_change_) markAllAnalysesPreserved();
  }

 private:
  bool reports_change_;
};

}  // namespace mlir::veltran_layer::testing

#endif  // KORVEX_MLIR_LAYER_UTILS_TESTING_ADD_DEAD_CONSTANT_H_
