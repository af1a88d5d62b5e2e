// Absolute value, negation, softplus and power.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ABS_NEG_POW_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ABS_NEG_POW_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ABS_NEG_POW_TD_
