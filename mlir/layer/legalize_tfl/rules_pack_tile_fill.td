// Fill, yield, pack and tile: tensors built by repetition or from
// constants, and region terminators.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PACK_TILE_FILL_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PACK_TILE_FILL_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PACK_TILE_FILL_TD_
