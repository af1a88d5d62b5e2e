#ifndef KORVEX_TILES_STAGES_LAYOUT_COMPRESSION_H_
#define KORVEX_TILES_STAGES_LAYOUT_COMPRESSION_H_

#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compiler/layer_graphs.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Shrinks a layer-output object whose writer walks it through a FIFO ("sync"
// and "double" loops) to the region the graph's nodes actually reach, when
// no other layer shares its buffer. Other graphs that hold the same buffer
// only fill it from constants: their objects take the compressed layout
// and the fill moves' loops are clipped to it.

namespace korvex::tiles {

void CompressObjectLayouts(const ModelCompileState& state,
                           const MemoryOwnership& ownership,
                           TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_STAGES_LAYOUT_COMPRESSION_H_
