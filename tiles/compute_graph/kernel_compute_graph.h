#ifndef KORVEX_TILES_COMPUTE_GRAPH_KERNEL_COMPUTE_GRAPH_H_
#define KORVEX_TILES_COMPUTE_GRAPH_KERNEL_COMPUTE_GRAPH_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// The compute graph of a CONVOLUTION, DEPTHWISE_CONVOLUTION or
// FULLY_CONNECTED layer: per tile of its output an input and an output
// object in narrow memory, and per thread piece of the tile a parameter
// object, a partial-sum object and the compute node over them. `source` is
// the allocation distribution of the layer's input, whose boxes say where
// each tile's input lies. The narrow objects take the input's and the
// layer's ids; each node's parameters, and its partial sums when they hold
// more than one element, take fresh wide ids of the layer.
//
// A layer of another kind or without exactly one input, a tile holding
// several pieces and a number of input ids other than one are fatal.
std::vector<std::unique_ptr<TensorGraph>> BuildKernelLayerComputeGraph(
    const Layer& layer, const model::TensorDistribution& source,
    const std::vector<int32_t>& input_ids, int32_t layer_id,
    ModelCompileState& state);

// UNIMPLEMENTED, naming the layer, when a CONVOLUTION or
// DEPTHWISE_CONVOLUTION computes part of its output on a tile where
// `source` holds none of its input: the window there reads only padding (a
// large padding folded into the layer), which its compute graph cannot
// take. OK for every other layer and with the flexible partitioner.
absl::Status CheckKernelInputOnEveryTile(
    const Layer& layer, const model::TensorDistribution& source,
    const ModelCompileState& state);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_KERNEL_COMPUTE_GRAPH_H_
