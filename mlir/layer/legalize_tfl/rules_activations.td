// The stand-alone activations become a vtl.rescaling that applies them.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ACTIVATIONS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ACTIVATIONS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ACTIVATIONS_TD_
