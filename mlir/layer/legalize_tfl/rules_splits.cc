// tfl.split becomes vtl.pseudo_split; splits into one piece are removed.

#include "mlir/layer/legalize_tfl/native_helpers_slicing.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_splits.inc"
}  // namespace

void PopulateSplitsRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
