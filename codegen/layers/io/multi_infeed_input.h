#ifndef KORVEX_CODEGEN_LAYERS_IO_MULTI_INFEED_INPUT_H_
#define KORVEX_CODEGEN_LAYERS_IO_MULTI_INFEED_INPUT_H_

// A batched model input whose one-batch rows are no whole number of host
// words, on chips with direct host transfers: one host DMA of the whole
// tensor onto the mesh ring, taken by every tile (into its output buffer
// or through its host-input buffer) as the infeed redistribution graph
// schedules it. With several infeed pipelines a token first lets the
// earlier infeeds drain.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

// The traversal without the loops inside the one that carries attribute 6
// (the host-transfer loop): each dropped loop must carry no attribute, and
// one that walks addresses moves the base by its first step. Unchanged
// without such a loop.
tiles::TensorTraversalLoops DropLoopsInsideHostTransfer(
    tiles::TensorTraversalLoops loops);

// The bytes one host DMA moves for a host object's traversal: the address
// extent of the outermost loop left once the loops inside the host
// transfer are dropped; 0 without loops.
int32_t HostTransferBytes(const tiles::TensorTraversalLoops& loops);

// The graph's first move; null when it has none.
const tiles::TensorGraphNode* FirstMove(const tiles::TensorGraph& graph);

// Whether the road can take the layer: every tile holding part of the
// output has its host-input double buffer and an address, and the tiles
// whose pieces go straight into their output buffers follow each other on
// the ring.
bool MultiInfeedInputCovers(const ModelCodeGenerator& context,
                            const Layer& layer, const LayerTileInfo& tile_info);

// The road. Failures of the graph's lowering, the DMA and the scheduling
// are returned unchanged; a graph without a move from host memory is
// INTERNAL "Compiler internal error.".
absl::Status EmitMultiInfeedInput(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_MULTI_INFEED_INPUT_H_
