// The constant rules: arith, tfl and quantized tfl constants become
// vtl.generic_constant, an absent operand vtl.const_none.

#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_constants.inc"
}  // namespace

void PopulateConstantsRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
