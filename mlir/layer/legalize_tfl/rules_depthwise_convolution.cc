// tfl.depthwise_conv_2d becomes vtl.depthwise_convolution with its filter moved
// to axis 0.

#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_depthwise_convolution.inc"
}  // namespace

void PopulateDepthwiseConvolutionRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

}  // namespace mlir::veltran_layer
