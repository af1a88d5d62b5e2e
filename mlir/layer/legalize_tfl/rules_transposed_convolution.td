// tfl.transpose_conv becomes vtl.transposed_convolution.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_TRANSPOSED_CONVOLUTION_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_TRANSPOSED_CONVOLUTION_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_TRANSPOSED_CONVOLUTION_TD_
