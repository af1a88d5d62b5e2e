#ifndef KORVEX_TILES_WIDE_MEMORY_LAYER_LAYOUTS_H_
#define KORVEX_TILES_WIDE_MEMORY_LAYER_LAYOUTS_H_

#include <cstdint>
#include <functional>

#include "loops/compute/packed_parameter_layout.h"
#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::tiles {

// Decides, for every layer with parameters, how its parameters are packed
// into memory rows (from the compute loops over its first tile's input and
// output regions, or its partition regions when the tile has them), stores
// the layouts in the state and pads every row layout to the layer's
// parameter byte alignment. `cached` tells which layers' parameters are
// cached on chip; it is asked once per layer. Runs after the compiler and
// again before code generation, which recomputes everything. A parameter
// kind without a loop builder is fatal.
void AssignLayerLayouts(const std::function<bool(const Layer&)>& cached,
                        ModelCompileState& state);

// Pads the row layout of one layout to a multiple of `alignment` bytes:
// one run of its valid bytes, then padding. Padding in the sync-block rows,
// and a row layout that begins with padding or is fragmented, are fatal.
PackedParameterLayout& AlignPackedParameterLayout(PackedParameterLayout& layout,
                                                  int32_t alignment);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_WIDE_MEMORY_LAYER_LAYOUTS_H_
