#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/legalize_tfl/native_helpers_slicing.h"
#include "mlir/layer/legalize_tfl/passes.h"
#include "mlir/layer/legalize_tfl/patterns.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LEGALIZETFL
#include "mlir/layer/legalize_tfl/passes.h.inc"

namespace {

class LegalizeTflPass : public impl::LegalizeTflBase<LegalizeTflPass> {
 public:
  void runOnOperation() override {
    func::FuncOp function = getOperation();
    if (function.isExternal()) return;
    RewritePatternSet patterns(&getContext());
    PopulateLegalizeTflPatterns(&getContext(), patterns);
    // Whatever no rule takes stays tfl for later passes to judge, so the
    // driver's convergence report is not an error.
    (void)applyPatternsAndFoldGreedily(function, std::move(patterns));
    // Told here, not in the rule, so that the driver's revisits do not
    // repeat it.
    ReportBatchSlices(function);
  }
};

}  // namespace

std::unique_ptr<OperationPass<func::FuncOp>> CreateLegalizeTflPass() {
  return std::make_unique<LegalizeTflPass>();
}

namespace generated {
#define GEN_PASS_REGISTRATION
#include "mlir/layer/legalize_tfl/passes.h.inc"
}  // namespace generated

void RegisterLegalizeTflPasses() { generated::registerLegalizeTfl(); }

}  // namespace mlir::veltran_layer
