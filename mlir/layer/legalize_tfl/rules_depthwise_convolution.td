// tfl.depthwise_conv_2d becomes vtl.depthwise_convolution with its filter moved to axis 0.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_DEPTHWISE_CONVOLUTION_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_DEPTHWISE_CONVOLUTION_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_DEPTHWISE_CONVOLUTION_TD_
