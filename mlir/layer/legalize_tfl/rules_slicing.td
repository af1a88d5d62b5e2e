// Strided slices and slices become chains of vtl.slice closed by a
// reshape; negative strides become a reversal.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SLICING_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SLICING_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SLICING_TD_
