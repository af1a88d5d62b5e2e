// Stops a compile with a readable report when a function still holds
// something the layer back end cannot take, on XELO too for the second
// form.

#include <string>

#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/StringExtras.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/layer/transforms/illegal_ops_analysis.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_CHECKILLEGALOPSPASS
#define GEN_PASS_DEF_CHECKILLEGALXELOOPSPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Distinct names in the order first met, so that reports are stable.
using NameSet = llvm::SetVector<llvm::StringRef>;

void AddNames(const std::vector<Operation*>& ops, NameSet& names) {
  for (Operation* op : ops) names.insert(op->getName().getStringRef());
}

// False, after the summary on `function`, when `names` is not empty.
bool ReportSummary(func::FuncOp function, llvm::StringRef pass,
                   const NameSet& names) {
  if (names.empty()) return true;
  function.emitError() << pass << " failed: found illegal ops in func "
                       << function.getSymName() << ": "
                       << llvm::join(names, ", ");
  return false;
}

class CheckIllegalOpsPass
    : public impl::CheckIllegalOpsPassBase<CheckIllegalOpsPass> {
 public:
  void runOnOperation() override {
    func::FuncOp function = getOperation();
    if (function.isDeclaration()) return;
    NameSet names;
    AddNames(getAnalysis<IllegalOpsAnalysis>().illegal_ops(), names);
    if (!ReportSummary(function, "vtl-check-illegal-ops", names))
      signalPassFailure();
    // A check changes nothing: the function needs no verifying again.
    markAllAnalysesPreserved();
  }
};

class CheckIllegalXeloOpsPass
    : public VtlFunctionPass<
          impl::CheckIllegalXeloOpsPassBase<CheckIllegalXeloOpsPass>> {
 public:
  void runOnFunction(func::FuncOp function) override {
    const IllegalOpsAnalysis& analysis = getAnalysis<IllegalOpsAnalysis>();
    NameSet names;
    AddNames(analysis.illegal_ops(), names);
    for (Operation* op : analysis.xelo_unsupported_ops()) {
      op->emitOpError("is not supported on XELO.");
      names.insert(op->getName().getStringRef());
    }
    if (!ReportSummary(function, "vtl-check-illegal-xelo-ops", names))
      signalPassFailure();
    // A check changes nothing.
    Changed(false);
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateCheckIllegalOpsPass(bool xelo) {
  if (xelo) return std::make_unique<CheckIllegalXeloOpsPass>();
  return std::make_unique<CheckIllegalOpsPass>();
}

}  // namespace mlir::veltran_layer
