// The element-wise rules: binary tfl arithmetic, comparisons and logic, square, squared difference and zeros-like become vtl.cwise.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ELEMENTWISE_TD_
