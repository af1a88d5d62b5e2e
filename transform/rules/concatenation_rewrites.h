#ifndef KORVEX_TRANSFORM_RULES_CONCATENATION_REWRITES_H_
#define KORVEX_TRANSFORM_RULES_CONCATENATION_REWRITES_H_

// Rewrites that remove CONCATENATION layers: a y, x or batch concatenation
// read only by pointwise convolutions that shrink the data is applied part
// by part, and a z concatenation of one channel repeated, then rescaled
// per channel, is one depthwise convolution.

#include <memory>

#include "absl/status/statusor.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// A concatenation along y, x or batch whose consumers are all 1 x 1
// stride-1 convolutions producing fewer bytes together than it does.
bool ShouldLowerConcatenation(const Layer& layer);
// Each consumer applied to every concatenated part and the partial results
// concatenated under the consumer's name, consumer by consumer.
absl::StatusOr<std::unique_ptr<LayerGraph>> LowerConcatenationIntoConvolutions(
    const LayerGraph& graph, const Layer& concatenation);

// A z concatenation of one single-channel integer layer with itself, read
// only by a RESCALING.
bool IsRepeatedChannelConcatenation(const Layer& layer);
// The concatenation and the rescaling as one depthwise convolution with one
// output per scale, unit weights and the scales as its quantization.
absl::StatusOr<std::unique_ptr<LayerGraph>>
RepeatedChannelConcatenationToDepthwise(const LayerGraph& graph,
                                        const Layer& concatenation);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RULES_CONCATENATION_REWRITES_H_
