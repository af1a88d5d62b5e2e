#ifndef KORVEX_MODEL_SHAPES_MOVEMENT_DISTRIBUTIONS_H_
#define KORVEX_MODEL_SHAPES_MOVEMENT_DISTRIBUTIONS_H_

// Whole distributions through the steps of a tensor movement: the
// distribution a movement's transforms make of its input's, and the single
// steps (duplicate, pad, unpad) that redistribution also applies directly.
// Broken expectations are fatal checks.

#include <array>

#include "google/protobuf/repeated_ptr_field.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex::model {

// A copy of `d` whose every piece is cut to `region`; pieces that miss it
// leave nothing, the offsets and the allocation id stay. A piece without a
// complete box is fatal.
TensorDistribution DistributionIntersectRegion(const Region& region,
                                               const TensorDistribution& d);

// The distribution after the movement's transforms, in order; `d` must be
// valid. Every transform repacks the offsets; an empty list returns `d`.
TensorDistribution DistributionThroughTransforms(
    const TensorMovementLayerParameters& movement, const TensorDistribution& d);
TensorDistribution DistributionThroughTransformList(
    const google::protobuf::RepeatedPtrField<TensorTransformProto>& transforms,
    const TensorDistribution& d);

// The duplicate step of a transform message.
TensorDistribution DuplicateDistribution(const TensorTransformProto& transform,
                                         const TensorDistribution& d);
// Every piece takes `region`'s range in each dimension `duplicated` marks
// (indexed by dimension number, z first) and a fresh dense box; a piece
// reaching outside `region` there is fatal. The offsets stay.
TensorDistribution DuplicateTransformToDistribution(
    const Region& region, const std::array<bool, 4>& duplicated,
    const TensorDistribution& d);

// Pieces that start (end) on a bound of `bounds` are extended to the start
// (end) of `padded`, which must contain `bounds`; one piece per tile.
TensorDistribution PadDistribution(const Region& bounds, const Region& padded,
                                   const TensorDistribution& d);
// Every piece's interval [f, l] becomes the valid positions of `unpad`
// before f and before l + 1: [V(f), V(l + 1) - 1].
TensorDistribution UnpadDistribution(const Region& unpad,
                                     const TensorDistribution& d);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_MOVEMENT_DISTRIBUTIONS_H_
