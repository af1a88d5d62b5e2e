// The reductions over constant axes become vtl.reduction; the minimum is a
// maximum between two negations.

#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_reductions.inc"
}  // namespace

void PopulateReductionsRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
