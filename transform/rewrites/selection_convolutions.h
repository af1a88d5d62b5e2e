#ifndef KORVEX_TRANSFORM_REWRITES_SELECTION_CONVOLUTIONS_H_
#define KORVEX_TRANSFORM_REWRITES_SELECTION_CONVOLUTIONS_H_

// Hardware fitter rewrites that let the convolution engine rearrange data:
// the layer is replaced by convolutions whose weights are generated 0/1
// selection matrices. Each always returns a new graph.

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// SPACE_TO_DEPTH of block b: one b x b convolution of stride b.
std::unique_ptr<LayerGraph> ConvertSpaceToDepthToConv(const LayerGraph& graph,
                                                      const Layer& layer);
// DEPTH_TO_SPACE of block b: b x b 1 x 1 convolutions, one INTERLEAVE along
// x per block row and one along y.
std::unique_ptr<LayerGraph> ConvertDepthToSpaceToConv(const LayerGraph& graph,
                                                      const Layer& layer);

// A BROADCAST along depth only, read only by an ADD or SUBTRACT, of a data
// type that has a weight encoding.
bool IsFoldableBroadcast(const Layer& layer);
// Such a BROADCAST becomes a 1 x 1 convolution that copies input channel 0
// to every output channel.
std::unique_ptr<LayerGraph> ConvertBroadcastToConvolution(
    const LayerGraph& graph, const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_REWRITES_SELECTION_CONVOLUTIONS_H_
