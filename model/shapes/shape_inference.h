#ifndef KORVEX_MODEL_SHAPES_SHAPE_INFERENCE_H_
#define KORVEX_MODEL_SHAPES_SHAPE_INFERENCE_H_

#include <array>
#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"

namespace korvex::model {

// The output Region of a layer from its message and its inputs' Regions,
// one rule per layer kind. A layer model that breaks a rule is a compiler
// fault and ends the process through a fatal check. What an input model
// can carry is an INVALID_ARGUMENT naming the layer instead: a stride,
// dilation or block size below 1, or fewer inputs than the kind reads.
absl::StatusOr<Region> InferOutputShape(const LayerProto& layer,
                                        const std::vector<Region>& inputs);

// Output position i (batch 0, y 1, x 2, z 3) takes the input's dimension
// at position positions[i], the box too when it is set; [0, 1, 2, 3] is the
// identity, as PermutationFromDimensions reads a layer's kinds. Repeated or
// out-of-range values are a fatal check.
Region TransposeRegion(const Region& region,
                       const std::array<int, 4>& positions);

// The inverse of a TRANSPOSE layer's permutation: a Region in the output's
// order back in the input's order, without a box.
Region PermuteRegionForTranspose(const LayerProto& layer, const Region& region);

// Helpers of the rules; each returns the region.
Region& SetBatchExtent(Region& region, int64_t n);
Region& SetYExtent(Region& region, int64_t n);
Region& SetXExtent(Region& region, int64_t n);
Region& SetZExtent(Region& region, int64_t n);
Region& SetRegionRange(Region& region, int dimension, const IndexRange& range);
bool RegionHasPadding(const Region& region);
int64_t RegionValidElementCount(const Region& region);
IndexRange& RangeShiftToZero(IndexRange& range);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_SHAPE_INFERENCE_H_
