#ifndef KORVEX_REDISTRIBUTION_TRANSFORMS_TENSOR_TRANSFORM_H_
#define KORVEX_REDISTRIBUTION_TRANSFORMS_TENSOR_TRANSFORM_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/schema/tensor_schema.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"

// One step by which a move changes the shape or placement of the data it
// carries. The kind selects which payload fields are meaningful; the
// ten-dimensional twin serves the relayout graphs.

namespace korvex::tiles {

enum TensorTransformKind : int32_t {
  kIdentityTransform = 0,
  // A move that holds this kind is a dummy move.
  kDummyTransform = 1,
  kPermuteTransform = 2,
  kReshapeTransform = 3,
  kSliceTransform = 4,
  kShiftTransform = 5,
  kDuplicateTransform = 6,
  kIntraBlockReshapeTransform = 7,
  kPadTransform = 8,
  kUnpadTransform = 9,
  kReverseTransform = 10,
};

template <typename RegionT, int kRank>
struct BasicTensorTransform {
  TensorTransformKind kind = kIdentityTransform;
  // permute: a dimension order of four region positions.
  std::array<int32_t, 4> permutation{};
  // slice, duplicate, pad, unpad, reverse: the region; reshape and
  // intra-block reshape: the source region.
  RegionT region;
  // reshape and intra-block reshape: the target region.
  RegionT target;
  // shift: one amount per dimension.
  std::array<int32_t, kRank> shift{};
  // duplicate and reverse: the flag of region position p is entry
  // kRank - 1 - p (the last dimension first).
  std::array<bool, kRank> flags{};
};

using TensorTransform = BasicTensorTransform<model::Region, 4>;
using RelayoutTransform = BasicTensorTransform<model::RelayoutRecord, 10>;

TensorTransform MakeReshapeTransform(const model::Region& from,
                                     const model::Region& to);
TensorTransform MakeSliceTransform(const model::Region& region);
// Positions 0 (batch) .. 3 (z); any other is fatal.
TensorTransform MakeDuplicateTransform(const model::Region& region,
                                       const std::vector<int>& positions);
TensorTransform MakePadTransform(const model::Region& region);
TensorTransform MakeIntraBlockReshapeTransform(const model::Region& from,
                                               const model::Region& to);
TensorTransform MakeUnpadTransform(const model::Region& region);
TensorTransform MakeReverseTransform(const model::Region& region,
                                     const std::vector<int>& positions);

// "identity", "dummy", "permute:0/2/1/3", "reshape:%s->%s", "slice:%s",
// "shift:0,0,1,0", "duplicate:%s(1/0/0/0)", "intra_block_reshape:%s->%s",
// "pad:%s", "unpad:%s", "reverse:%s(0/0/0/1)".
std::string TensorTransformToString(const TensorTransform& transform);
// The same over ten-dimensional records; shift values and flags drop their
// leading zeros among entries 0..5.
std::string RelayoutTransformToString(const RelayoutTransform& transform);

// The transform a tensor-movement message describes; `source` is the
// region of the tensor before it (a reshape's origin).
TensorTransform TensorTransformFromProto(
    const model::TensorTransformProto& message, const model::Region& source);

}  // namespace korvex::tiles

#endif  // KORVEX_REDISTRIBUTION_TRANSFORMS_TENSOR_TRANSFORM_H_
