#ifndef KORVEX_TILES_COMPUTE_GRAPH_ALLOCATION_IDS_H_
#define KORVEX_TILES_COMPUTE_GRAPH_ALLOCATION_IDS_H_

#include <cstdint>
#include <optional>

#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Ties the narrow-memory objects of a finished graph that have no
// allocation id yet to the buffers they stand for: an object no node writes
// holds the layer's input; one that only relays data between two tiles (one
// move from a hop writes it, one move to a hop reads it) holds the
// intermediate buffer, which must then be given; any other holds the
// layer's output. Other memories and objects with an id stay as they are.
void AssignComputeGraphAllocationIds(int32_t input_id, int32_t layer_id,
                                     std::optional<int32_t> intermediate_id,
                                     TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_ALLOCATION_IDS_H_
