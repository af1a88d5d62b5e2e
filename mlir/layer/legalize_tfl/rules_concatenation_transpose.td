// Concatenation, L2 normalization and transpose become their layer
// counterparts.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONCATENATION_TRANSPOSE_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONCATENATION_TRANSPOSE_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONCATENATION_TRANSPOSE_TD_
