// Casts between element types.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CASTS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CASTS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CASTS_TD_
