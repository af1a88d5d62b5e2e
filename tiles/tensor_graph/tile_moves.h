#ifndef KORVEX_TILES_TENSOR_GRAPH_TILE_MOVES_H_
#define KORVEX_TILES_TENSOR_GRAPH_TILE_MOVES_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Moves of data between memories, tiles and layouts: one identity move per
// hop, routed between the narrow memories of different tiles through the
// link memories of the tile array (12 toward the lower row, 13 the higher
// row, 14 the lower column, 15 the higher column), each with reader loops
// over the region read and writer loops over the region written (one loop
// per dimension carrying "generic"). Read and write regions carry no box.

namespace korvex::tiles {

inline constexpr int32_t kLowerRowLink = 12;
inline constexpr int32_t kHigherRowLink = 13;
inline constexpr int32_t kLowerColumnLink = 14;
inline constexpr int32_t kHigherColumnLink = 15;

// A new destination object over `destination` (which must carry a valid
// box) and the moves into it.
TensorGraph& BuildTileMoveNode(TensorGraph& graph, int32_t source_id,
                               const model::Region& destination,
                               const MemoryLocation& location);
// A narrow-to-narrow move from the graph's last object into a new one.
TensorGraph& AddMoveObjects(TensorGraph& graph,
                            const model::Region& destination,
                            const MemoryLocation& location);
// Reads the graph's last object, laid out with padding, and writes it
// densely into a new object.
TensorGraph& AddPatternMove(TensorGraph& graph,
                            const model::Region& padded_source,
                            const model::Region& destination,
                            const MemoryLocation& location);
// The moves from object `source_id` to `destination_id`, routed through
// the links when both lie in the narrow memories of different tiles.
TensorGraph& BuildTileMoveEdge(TensorGraph& graph, int32_t source_id,
                               int32_t destination_id,
                               const model::Region& read,
                               const model::Region& write, bool duplicate);
// One move with its reader and writer loops.
TensorGraph& AddRegionMove(TensorGraph& graph, int32_t source_id,
                           int32_t destination_id, const model::Region& read,
                           const model::Region& write, bool duplicate);

// The hops between two narrow memories along one row or one column: the
// link memory of every tile but the last, preceded on the tiles passed
// through by a staging area when staging ranges are given.
std::vector<MemoryLocation> InterTileMovePath(
    const MemoryLocation& source, const MemoryLocation& destination,
    const std::optional<model::TileGrid<model::Interval>>& staging);
// The staging address of a link direction: the quarter of the tile's
// staging interval that belongs to it.
int32_t LinkStagingAddress(int32_t link_type, const model::Interval& range);

// The same over ten-dimensional relayout records.
RelayoutGraph& BuildRelayoutMove(RelayoutGraph& graph, int32_t source_id,
                                 int32_t destination_id,
                                 const model::RelayoutRecord& read,
                                 const model::RelayoutRecord& write,
                                 bool duplicate);
RelayoutGraph& AddRegionMove(RelayoutGraph& graph, int32_t source_id,
                             int32_t destination_id,
                             const model::RelayoutRecord& read,
                             const model::RelayoutRecord& write,
                             bool duplicate);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_TENSOR_GRAPH_TILE_MOVES_H_
