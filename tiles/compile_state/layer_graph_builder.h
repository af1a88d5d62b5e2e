#ifndef KORVEX_TILES_COMPILE_STATE_LAYER_GRAPH_BUILDER_H_
#define KORVEX_TILES_COMPILE_STATE_LAYER_GRAPH_BUILDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Builds a layer's first tensor graphs, in program order, from the
// distribution of the buffers of its source (the layer itself for a source
// layer, else its first input) and the allocation ids of its inputs and of
// its output. It may issue and map further allocation ids in the state.
using LayerGraphBuilder =
    std::function<std::vector<std::unique_ptr<TensorGraph>>(
        const Layer& layer, const model::TensorDistribution& source,
        const std::vector<int32_t>& input_ids, int32_t output_id,
        ModelCompileState& state)>;

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILE_STATE_LAYER_GRAPH_BUILDER_H_
