#ifndef KORVEX_TILES_COMPUTE_GRAPH_THREAD_PIECES_H_
#define KORVEX_TILES_COMPUTE_GRAPH_THREAD_PIECES_H_

#include <cstdint>

#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/compute_graph/config_ref.h"

namespace korvex::tiles {

// A compute graph has one compute piece per thread of every tile: the
// layer's output distribution (at most one piece a tile) with each tile's
// piece replaced by its thread parts, cut by the rule of the layer's kind.
// The result has zero memory offsets and no allocation id. A tile with two
// pieces, and a fully connected z-out block below 1, are fatal.
model::TensorDistribution SplitDistributionForThreads(
    const ConfigRef& config, const Layer& layer,
    const model::TensorDistribution& distribution, int32_t z_in_tiling,
    bool use_cell_group_mode);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_THREAD_PIECES_H_
