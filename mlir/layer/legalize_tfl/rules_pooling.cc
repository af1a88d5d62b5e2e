// Max and average pooling become vtl.pooling.

#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_pooling.inc"
}  // namespace

void PopulatePoolingRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
