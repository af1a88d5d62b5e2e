#ifndef KORVEX_TILES_RELAYOUT_RELAYOUT_GRAPH_H_
#define KORVEX_TILES_RELAYOUT_RELAYOUT_GRAPH_H_

#include <cstdint>

#include "model/shapes/region_2d.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Adds a copy of object `object_id` laid out by `layout` at `location`,
// and the relayout move from the object into it. An id the graph does not
// hold is fatal.
RelayoutGraph& AddRelayoutCopy(RelayoutGraph& graph, int32_t object_id,
                               const model::StridedBoxND& layout,
                               const MemoryLocation& location);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_RELAYOUT_RELAYOUT_GRAPH_H_
