// Softmax becomes vtl.classifier; squeeze and expand_dims become the pseudo
// reshapes with 32-bit axes.

#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_shape.inc"
}  // namespace

void PopulateShapeRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
