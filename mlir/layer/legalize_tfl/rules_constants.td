// The constant rules: arith, tfl and quantized tfl constants become vtl.generic_constant, an absent operand vtl.const_none.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONSTANTS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONSTANTS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONSTANTS_TD_
