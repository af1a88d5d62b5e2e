// tfl.pad becomes vtl.pseudo_dynamic_pad, and that a chain of vtl.zero_padding.

#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_padding.inc"
}  // namespace

void PopulatePaddingRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
