// The reductions over constant axes become vtl.reduction; the minimum is a maximum between two negations.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REDUCTIONS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REDUCTIONS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REDUCTIONS_TD_
