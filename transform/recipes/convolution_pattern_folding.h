#ifndef KORVEX_TRANSFORM_RECIPES_CONVOLUTION_PATTERN_FOLDING_H_
#define KORVEX_TRANSFORM_RECIPES_CONVOLUTION_PATTERN_FOLDING_H_

// Layers that only prepare a convolution's input, folded into the
// convolution's window.

#include <memory>
#include <vector>

#include "model/graph/layer_graph.h"

namespace korvex {

// SPACE_TO_BATCH -> CONVOLUTION -> BATCH_TO_SPACE (a dilated convolution in
// three layers) as one convolution under the last one's name, dilated by
// the block shape, with the padding less the crops as explicit padding.
std::unique_ptr<LayerGraph> FuseDilatedConvolution(const LayerGraph& graph,
                                                   const Layer& space_to_batch,
                                                   const Layer& convolution,
                                                   const Layer& batch_to_space);

// Whether a ZERO_PADDING can be folded into its consumers: it pads y or x
// (never z or batch) and has consumers, all of them convolutions.
bool IsFoldableZeroPadding(const Layer& layer);

// The listed ZERO_PADDING layers removed, their y or x padding added to the
// explicit window padding of the convolutions that read them.
std::unique_ptr<LayerGraph> FoldZeroPaddingIntoConvolutions(
    const LayerGraph& graph, const std::vector<const Layer*>& paddings);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_CONVOLUTION_PATTERN_FOLDING_H_
