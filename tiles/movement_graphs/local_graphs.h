#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_LOCAL_GRAPHS_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_LOCAL_GRAPHS_H_

// Graphs of moves that never leave a tile: a duplicate widens each tile's
// one piece in place, an unpad re-lays each piece out without its padding,
// and a copy through the wide-memory relay re-lays pieces whose data the
// tile already holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// One move per tile whose data is not already in place; one source and one
// target piece per tile that the target uses.
std::unique_ptr<TensorGraph> BuildDuplicateGraph(
    const std::string& name, int32_t element_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target);

// A pattern move from the i-th source piece of a tile to its i-th target
// piece; the tiles must hold as many of each.
std::unique_ptr<TensorGraph> BuildUnpadGraph(
    const std::string& name, int32_t element_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target);

// Every same-tile overlap copied narrow -> wide relay -> narrow, or marked
// in place when the data already sits where the target wants it.
std::unique_ptr<TensorGraph> BuildWideRelayCopyGraph(
    const std::string& name, int32_t element_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target,
    std::optional<int32_t> wide_relay_id);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_LOCAL_GRAPHS_H_
