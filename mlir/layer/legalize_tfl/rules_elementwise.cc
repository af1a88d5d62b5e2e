// The element-wise rules: binary tfl arithmetic, comparisons and logic, square,
// squared difference and zeros-like become vtl.cwise.

#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_elementwise.inc"
}  // namespace

void PopulateElementwiseRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
