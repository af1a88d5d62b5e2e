// Image resizes become vtl.image_interpolation.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESIZES_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESIZES_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESIZES_TD_
