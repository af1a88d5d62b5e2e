#ifndef KORVEX_TILES_LOWERING_POST_PROCESSING_H_
#define KORVEX_TILES_LOWERING_POST_PROCESSING_H_

#include <cstdint>

#include "config/chip_config.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The last pass over a lowered graph before code generation: moves inside
// one tile's narrow memory read and write whole chunks at once, compute
// nodes drop their per-element loops, and outermost loops that do nothing
// go.

namespace korvex::tiles {

void PostProcessTensorGraph(const ChipConfig& config, TensorGraph& graph);

// The innermost byte loop of a narrow traversal walked in chunks of
// `width` bytes (the whole row with tile field 116), when the chunks stay
// aligned; otherwise an unchanged copy.
TensorTraversalLoops WidenNarrowMoveInnerLoop(bool narrow_to_narrow_variant,
                                              int32_t row_bytes,
                                              const TensorTraversalLoops& loops,
                                              int32_t width);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_LOWERING_POST_PROCESSING_H_
