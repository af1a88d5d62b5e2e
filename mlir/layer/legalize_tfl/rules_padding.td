// tfl.pad becomes vtl.pseudo_dynamic_pad, and that a chain of vtl.zero_padding.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PADDING_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PADDING_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PADDING_TD_
