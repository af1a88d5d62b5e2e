// The space, batch and depth rearrangements.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPACE_DEPTH_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPACE_DEPTH_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPACE_DEPTH_TD_
