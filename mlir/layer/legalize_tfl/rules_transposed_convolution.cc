// tfl.transpose_conv becomes vtl.transposed_convolution.

#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_transposed_convolution.inc"
}  // namespace

// Hands the generated transposed-convolution rules to the caller's pattern set, through the
// populateWithGenerated that the .inc file defines privately in this file's unnamed namespace.
void PopulateTransposedConvolutionRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
