// tfl.split becomes vtl.pseudo_split; splits into one piece are removed.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPLITS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPLITS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPLITS_TD_
