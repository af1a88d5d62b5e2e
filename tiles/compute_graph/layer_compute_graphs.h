#ifndef KORVEX_TILES_COMPUTE_GRAPH_LAYER_COMPUTE_GRAPHS_H_
#define KORVEX_TILES_COMPUTE_GRAPH_LAYER_COMPUTE_GRAPHS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// A layer's first tensor graphs, with their live-in and live-out ids
// collected: the compute graph of a CONVOLUTION, DEPTHWISE_CONVOLUTION,
// FULLY_CONNECTED or RESCALING layer; the blocked compute graph of a
// VECTOR layer with option 37 whose first input is floating point and
// which has no movement input; the padding graphs of an INTERNAL_PADDING
// layer and the redistribution graphs of a TENSOR_MOVEMENT layer; nothing
// for the other kinds.
// `source` is the allocation distribution of the layer's data source; the
// ids are those of its inputs and its output.
std::vector<std::unique_ptr<TensorGraph>> BuildLayerComputeGraphs(
    const Layer& layer, const model::TensorDistribution& source,
    const std::vector<int32_t>& input_ids, int32_t layer_id,
    ModelCompileState& state);

// The compute graph of a RESCALING layer: per tile one input and one output
// object over the tile's piece, under the first input's and the layer's
// ids, a parameter object for the first thread and the node. All tiles
// share the z block the first tile chooses, cut down to what divides that
// tile's depth when it holds only part of it. A tile holding several
// pieces, or no input id, is fatal.
std::vector<std::unique_ptr<TensorGraph>> BuildRescalingLayerComputeGraph(
    const Layer& layer, const std::vector<int32_t>& input_ids, int32_t layer_id,
    ModelCompileState& state);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_LAYER_COMPUTE_GRAPHS_H_
