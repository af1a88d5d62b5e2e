// Quantize, dequantize and quantization statistics.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_QUANTIZATION_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_QUANTIZATION_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_QUANTIZATION_TD_
