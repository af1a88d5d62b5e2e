#ifndef KORVEX_TRANSFORM_RECIPES_POOLING_REWRITES_H_
#define KORVEX_TRANSFORM_RECIPES_POOLING_REWRITES_H_

// Large pooling windows and pooling with a fused activation over
// non-integer data, rewritten into two simpler layers. The replaced layer
// keeps its name in every rewrite, so its consumers are not touched.

#include <memory>
#include <string>

#include "model/graph/layer_graph.h"

namespace korvex {

// The largest window extent one pass of a separable split can take.
inline constexpr int32_t kMaxSeparablePassExtent = 127;

// Whether a POOLING layer is split into two one-dimensional passes and
// which goes first: 0 no split, 1 x first, 2 y first. Windows below 150
// elements and sum pooling are not split; an average pooling only over
// 8-bit input with VALID padding. A first pass is never wider than
// kMaxSeparablePassExtent: the other dimension goes first when it fits.
int SeparablePoolingSplitDimension(const Layer& pooling);
// The same decision from the window, the pooling mode, whether the input
// is 8-bit and whether the padding is VALID, before any layer exists.
int SeparablePoolingSplitDimension(int32_t ky, int32_t kx, int mode,
                                   bool eight_bit_input, bool valid);
// "None", "X" or "Y".
std::string SplitDimensionName(int dimension);

// Whether a pooling whose window covers the whole input is first reduced to
// a grid of at most fy x fx per-tile results.
bool NeedsFirstPassPooling(const Layer& pooling, int32_t fx, int32_t fy);

// The pooling as a pass over one dimension ("first_pass_x" or
// "first_pass_y") and a second pass over the other.
std::unique_ptr<LayerGraph> SplitPoolingSeparable(const LayerGraph& graph,
                                                  const Layer& pooling,
                                                  int dimension);
// The pooling as a per-tile "first_pass" to a small grid and a second pass
// over the grid.
std::unique_ptr<LayerGraph> SplitPoolingFirstPass(const LayerGraph& graph,
                                                  const Layer& pooling,
                                                  int32_t fx, int32_t fy);
// A maximum pooling over 16-bit floats whose activation moves into a
// RESCALING after a plain "no_activation" pooling.
std::unique_ptr<LayerGraph> SplitMaxPoolingActivation(const LayerGraph& graph,
                                                      const Layer& pooling);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_POOLING_REWRITES_H_
