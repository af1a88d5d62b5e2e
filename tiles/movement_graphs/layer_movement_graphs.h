#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_LAYER_MOVEMENT_GRAPHS_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_LAYER_MOVEMENT_GRAPHS_H_

// The graphs of the layers that move data without computing, from the
// distributions the compile state records: a TENSOR_MOVEMENT layer's
// redistribution and an INTERNAL_PADDING layer's padding. Both take
// further allocation ids from the state and map them to the layer.

#include <cstdint>
#include <memory>
#include <vector>

#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// The redistribution graphs from the input's distribution to the layer's,
// along the layer's transforms, with the wide-memory relay allowed.
std::vector<std::unique_ptr<TensorGraph>> BuildTensorMovementGraphs(
    const Layer& layer, const std::vector<int32_t>& input_allocation_ids,
    int32_t layer_allocation_id, ModelCompileState& state,
    const ComputeGraphIdAssigner& assign_allocation_ids);

// The pad graph, preceded by the store-immediate graph when some padding
// piece is not word-aligned along z. Takes one scratch id per call.
std::vector<std::unique_ptr<TensorGraph>> BuildInternalPaddingGraphs(
    const Layer& layer, const std::vector<int32_t>& input_allocation_ids,
    int32_t layer_allocation_id, ModelCompileState& state,
    const ComputeGraphIdAssigner& assign_allocation_ids);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_LAYER_MOVEMENT_GRAPHS_H_
