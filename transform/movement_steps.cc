#include "transform/movement_steps.h"

#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"

namespace korvex {

using model::Region;
using model::TensorTransformProto;

TensorTransformProto IdentityStep() {
  TensorTransformProto step;
  step.mutable_identity();
  return step;
}

TensorTransformProto ReshapeStep(const Region& target) {
  TensorTransformProto step;
  *step.mutable_reshape()->mutable_region() = model::RegionToProto(target);
  return step;
}

TensorTransformProto SliceStep(const Region& region) {
  TensorTransformProto step;
  *step.mutable_slice()->mutable_region() = model::RegionToProto(region);
  return step;
}

TensorTransformProto PadStep(const Region& padded) {
  TensorTransformProto step;
  *step.mutable_pad()->mutable_region() = model::RegionToProto(padded);
  return step;
}

TensorTransformProto ShiftStep(const std::array<int32_t, 4>& offsets) {
  TensorTransformProto step;
  for (int32_t offset : offsets) step.mutable_shift()->add_offsets(offset);
  return step;
}

Region PaddedToReach(const Region& region, const Region& wanted) {
  Region padded = region;
  for (int dimension = 0; dimension < 4; ++dimension) {
    model::IndexRange& range = padded.range(dimension);
    const model::IndexRange& target = wanted.range(dimension);
    const int64_t before =
        int64_t{model::RangeFirst(range)} - model::RangeFirst(target);
    const int64_t after =
        int64_t{model::RangeLast(target)} - model::RangeLast(range);
    if (before > 0) model::RangePrepend(&range, /*padding=*/true, before);
    if (after > 0) model::RangeAppend(&range, /*padding=*/true, after);
  }
  return padded;
}

}  // namespace korvex
