#ifndef KORVEX_TRANSFORM_REWRITES_TRANSPOSED_CONVOLUTION_SPLIT_H_
#define KORVEX_TRANSFORM_REWRITES_TRANSPOSED_CONVOLUTION_SPLIT_H_

// A TRANSPOSED_CONVOLUTION of strides (sy, sx) as sy x sx ordinary stride-1
// convolutions, one per output phase, each with the flipped kernel sampled
// every sy rows and sx columns; INTERLEAVE and SLICE layers put the phases'
// outputs back together. The last SLICE keeps the layer's name.

#include <cstdint>
#include <memory>

#include "model/graph/layer_graph.h"
#include "model/shapes/typed_array.h"

namespace korvex {

// The new graph. Each phase is padded after its input only as far as the
// output rows and columns it writes.
std::unique_ptr<LayerGraph> SplitTransposedConvolution(const LayerGraph& graph,
                                                       const Layer& layer);

// The weights of one phase: [Dout, kyp, kxp, Din], element [o][a][b][c] the
// layer's W[o][KY - 1 - ry - a sy][KX - 1 - rx - b sx][c], or the
// channel's zero weight where that lies outside the kernel.
TypedArray ExtractTransposedConvPhaseWeights(const Layer& layer, int32_t kyp,
                                             int32_t kxp, int32_t ry,
                                             int32_t rx);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_REWRITES_TRANSPOSED_CONVOLUTION_SPLIT_H_
