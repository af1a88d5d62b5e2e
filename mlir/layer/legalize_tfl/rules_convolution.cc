// tfl.conv_2d becomes vtl.convolution.

#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_convolution.inc"
}  // namespace

// Adds the rules generated into rules_convolution.inc to the caller's set; the unnamed namespace
// keeps this populateWithGenerated apart from other files' copies.
void PopulateConvolutionRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
