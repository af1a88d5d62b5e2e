#ifndef KORVEX_TILES_COMPUTE_GRAPH_BLOCKED_VECTOR_COMPUTE_GRAPH_H_
#define KORVEX_TILES_COMPUTE_GRAPH_BLOCKED_VECTOR_COMPUTE_GRAPH_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// The compute graph of an element-wise VECTOR layer (ADD, MULTIPLY or
// SUBTRACT) over two full inputs: per tile of its output one object per
// input and the output object, under the given ids, and per valid thread
// piece a compute node whose z loop runs in blocks of what one compute
// step takes. Each piece must read exactly itself from both inputs, inside
// the tile's input pieces; anything else, like a missing input, record or
// id, a tile holding several pieces, another operation, or a compute step
// that is no whole number of input elements, is fatal.
std::vector<std::unique_ptr<TensorGraph>> BuildBlockedVectorComputeGraph(
    const Layer& layer, const std::vector<int32_t>& input_ids, int32_t layer_id,
    ModelCompileState& state);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_BLOCKED_VECTOR_COMPUTE_GRAPH_H_
