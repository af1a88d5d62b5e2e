#ifndef KORVEX_TILES_TENSOR_GRAPH_ALLOCATION_CONSISTENCY_H_
#define KORVEX_TILES_TENSOR_GRAPH_ALLOCATION_CONSISTENCY_H_

#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Once a graph's objects have addresses: a move between two allocations of
// one memory of one tile must neither copy between overlapping allocations
// nor read addresses its writes overlap, or it would overwrite data it is
// still reading. A violation (or an invalid object) is fatal; nothing is
// repaired.
void CheckAllocationConsistency(const TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_TENSOR_GRAPH_ALLOCATION_CONSISTENCY_H_
