#ifndef KORVEX_MODEL_SHAPES_TENSOR_TRANSFORM_H_
#define KORVEX_MODEL_SHAPES_TENSOR_TRANSFORM_H_

#include <array>
#include <optional>
#include <string>

#include "model/schema/tensor_schema.pb.h"
#include "model/shapes/region.h"

namespace korvex::model {

// The Region a tensor has after one step of a movement chain (permute,
// reshape, slice, shift, duplicate, intra-block reshape, pad, unpad, padded
// shape). Broken rules are fatal checks.
Region ApplyTensorTransform(const TensorTransformProto& transform,
                            const Region& input);

// The padding-free `target` with `input`'s padding pattern carried over:
// each padded input dimension lands on the output dimension with the same
// memory stride. Nothing when an output extent is not a whole number of
// pattern periods.
std::optional<Region> TransferPaddingElements(const Region& input,
                                              const Region& target);

// "1/0/0/1" for separator "/".
std::string JoinDimensionFlags(const std::array<bool, 4>& flags,
                               const std::string& separator);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_TENSOR_TRANSFORM_H_
