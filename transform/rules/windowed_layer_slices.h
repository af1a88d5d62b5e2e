#ifndef KORVEX_TRANSFORM_RULES_WINDOWED_LAYER_SLICES_H_
#define KORVEX_TRANSFORM_RULES_WINDOWED_LAYER_SLICES_H_

// Rewrites of a CONVOLUTION, DEPTHWISE_CONVOLUTION or POOLING window so
// that the layer computes no more than is used: when all its consumers
// are y or x slices that use only part of its output, the layer computes
// just that part, either through explicit paddings or by reading a slice
// of its input; and a convolution whose single output row or column sees
// less input than its kernel has the kernel cropped to the input.

#include <memory>

#include "absl/status/statusor.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// Whether every consumer of a windowed layer is a y or x slice of one
// dimension and together they leave part of its output unused.
bool HasTrimmableOutputSlices(const Layer& layer);
// Whether, besides, the layer's input can supply the rows (or columns) of
// the slices' hull.
bool CanHoistOutputSlices(const Layer& layer);

// The layer with explicit paddings that make it produce only the hull of
// its slices; slices spanning the hull disappear and the others select
// within it.
absl::StatusOr<std::unique_ptr<LayerGraph>> RemoveSlicesByAdjustingPaddings(
    const LayerGraph& graph, const Layer& layer);
// The same by slicing the layer's input ("hoisted") and computing the
// layer without padding along that dimension.
absl::StatusOr<std::unique_ptr<LayerGraph>> HoistOutputSlices(
    const LayerGraph& graph, const Layer& layer);

// Whether a convolution with one output row (column) reads fewer input rows
// (columns) than its kernel has.
bool CanShrinkKernel(const Layer& layer);
// The kernel cropped to the input, with the weights of the taps that meet
// it.
absl::StatusOr<std::unique_ptr<LayerGraph>> ShrinkKernel(
    const LayerGraph& graph, const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RULES_WINDOWED_LAYER_SLICES_H_
