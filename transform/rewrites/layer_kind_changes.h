#ifndef KORVEX_TRANSFORM_REWRITES_LAYER_KIND_CHANGES_H_
#define KORVEX_TRANSFORM_REWRITES_LAYER_KIND_CHANGES_H_

// Model optimizer rewrites that only change a layer's kind, keeping its
// name, its weights and its biases. Each always returns a new graph.

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// A DEPTHWISE_CONVOLUTION over one input channel becomes a CONVOLUTION
// with the depth multiplier as its output depth.
std::unique_ptr<LayerGraph> RewriteDepthwiseConvolution(const LayerGraph& graph,
                                                        const Layer& layer);
// A CONVOLUTION the optimizer chose (1 x 1 output and kernel, unit strides)
// becomes a FULLY_CONNECTED layer.
std::unique_ptr<LayerGraph> RewriteConvolution(const LayerGraph& graph,
                                               const Layer& layer);
// A FULLY_CONNECTED layer the optimizer chose becomes a 1 x 1 CONVOLUTION.
std::unique_ptr<LayerGraph> RewriteFullyConnected(const LayerGraph& graph,
                                                  const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_REWRITES_LAYER_KIND_CHANGES_H_
