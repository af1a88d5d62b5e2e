#ifndef KORVEX_TRANSFORM_MOVEMENT_STEPS_H_
#define KORVEX_TRANSFORM_MOVEMENT_STEPS_H_

// The steps of a TENSOR_MOVEMENT layer as the movement phases build them.

#include <array>
#include <cstdint>

#include "model/schema/tensor_schema.pb.h"
#include "model/shapes/region.h"

namespace korvex {

model::TensorTransformProto IdentityStep();
model::TensorTransformProto ReshapeStep(const model::Region& target);
model::TensorTransformProto SliceStep(const model::Region& region);
model::TensorTransformProto PadStep(const model::Region& padded);
// Adds the offsets (batch, y, x, z) to every index.
model::TensorTransformProto ShiftStep(const std::array<int32_t, 4>& offsets);

// `region` extended, in each dimension, by padding in front and behind so
// that it reaches the first and the last index of `wanted`.
model::Region PaddedToReach(const model::Region& region,
                            const model::Region& wanted);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_MOVEMENT_STEPS_H_
