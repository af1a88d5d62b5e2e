// Softmax becomes vtl.classifier; squeeze and expand_dims become the pseudo reshapes with 32-bit axes.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SHAPE_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SHAPE_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SHAPE_TD_
