// Concatenation, L2 normalization and transpose become their layer
// counterparts.

#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"
#include "mlir/layer/utils/element_type_rescaling.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_concatenation_transpose.inc"
}  // namespace

void PopulateConcatenationTransposeRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
