// The stand-alone activations become a vtl.rescaling that applies them.

#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_activations.inc"
}  // namespace

void PopulateActivationsRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
