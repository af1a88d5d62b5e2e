/*
 * Builds the transforms a tensor move carries, from arguments or from a message, and prints them.
 * The factories rest on three helpers that fill in kind, region, target or flags and leave the
 * other fields at their defaults. TensorTransformFromProto goes through the same factories, except
 * that permute and shift fill their fields directly. Both string functions share one template, so
 * the four- and ten-dimensional texts differ only in how regions are written and how many leading
 * entries are dropped.
 */
#include "redistribution/transforms/tensor_transform.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

TensorTransform WithRegion(TensorTransformKind kind,
                           const model::Region& region) {
  TensorTransform transform;
  transform.kind = kind;
  transform.region = region;
  return transform;
}

TensorTransform WithTarget(TensorTransformKind kind, const model::Region& from,
                           const model::Region& to) {
  TensorTransform transform = WithRegion(kind, from);
  transform.target = to;
  return transform;
}

// Flags are stored from the last dimension to the first: positions {0, 3} set entries 3 and 0. A
// repeated position sets the same flag again, and an empty list leaves all of them false. The
// check comes before the write because position 4 would land outside the array.
TensorTransform WithFlags(TensorTransformKind kind, const model::Region& region,
                          const std::vector<int>& positions) {
  TensorTransform transform = WithRegion(kind, region);
  for (int p : positions) {
    KORVEX_CHECK(p >= 0 && p < 4);
    transform.flags[3 - p] = true;
  }
  return transform;
}

// Prints in storage order, so the flag of the last dimension comes first unless `first` skips it.
template <size_t N>
std::string FlagText(const std::array<bool, N>& flags, size_t first) {
  std::vector<int> values;
  for (size_t i = first; i < N; ++i) values.push_back(flags[i] ? 1 : 0);
  return absl::StrJoin(values, "/");
}

// Relayout lists drop leading zero entries among entries 0..5.
template <typename T>
size_t FirstShown(const std::array<T, 10>& values) {
  // The search stops at 6, so the last four entries are always printed: ten zeros give four
  // values, while a first nonzero entry 4 gives entries 4..9, six values. Zeros after the first
  // nonzero entry stay.
  size_t first = 0;
  while (first < 6 && !values[first]) ++first;
  return first;
}

// What depends on the rank comes in from the caller: region_text writes the region type, and the
// two starts say where the shift and flag lists begin.
template <typename Transform, typename RegionText>
std::string TransformText(const Transform& t, RegionText region_text,
                          size_t shift_first, size_t flag_first) {
  switch (t.kind) {
    case kIdentityTransform:
      return "identity";
    case kDummyTransform:
      return "dummy";
    case kPermuteTransform:
      return absl::StrCat("permute:", absl::StrJoin(t.permutation, "/"));
    case kReshapeTransform:
      return absl::StrCat("reshape:", region_text(t.region), "->",
                          region_text(t.target));
    case kSliceTransform:
      return absl::StrCat("slice:", region_text(t.region));
    case kShiftTransform:
      return absl::StrCat("shift:", absl::StrJoin(t.shift.begin() + shift_first,
                                                  t.shift.end(), ","));
    case kDuplicateTransform:
      return absl::StrCat("duplicate:", region_text(t.region), "(",
                          FlagText(t.flags, flag_first), ")");
    case kIntraBlockReshapeTransform:
      return absl::StrCat("intra_block_reshape:", region_text(t.region), "->",
                          region_text(t.target));
    case kPadTransform:
      return absl::StrCat("pad:", region_text(t.region));
    case kUnpadTransform:
      return absl::StrCat("unpad:", region_text(t.region));
    case kReverseTransform:
      return absl::StrCat("reverse:", region_text(t.region), "(",
                          FlagText(t.flags, flag_first), ")");
  }
  // Reached when `kind` holds a number that is no enumerator. The switch has no default, so
  // compilers can warn about a kind left out.
  Fatal("transform without a kind");
}

// Kind 0 is fatal before it is looked up, so an unset dimension cannot pass for a position. Order
// and repeats are kept.
std::vector<int> PositionsOf(
    const google::protobuf::RepeatedField<int>& kinds) {
  std::vector<int> positions;
  for (int kind : kinds) {
    KORVEX_CHECK(kind != 0);
    positions.push_back(model::DimensionIndex(kind));
  }
  return positions;
}

}  // namespace

TensorTransform MakeReshapeTransform(const model::Region& from,
                                     const model::Region& to) {
  return WithTarget(kReshapeTransform, from, to);
}

TensorTransform MakeSliceTransform(const model::Region& region) {
  return WithRegion(kSliceTransform, region);
}

TensorTransform MakeDuplicateTransform(const model::Region& region,
                                       const std::vector<int>& positions) {
  return WithFlags(kDuplicateTransform, region, positions);
}

TensorTransform MakePadTransform(const model::Region& region) {
  return WithRegion(kPadTransform, region);
}

TensorTransform MakeIntraBlockReshapeTransform(const model::Region& from,
                                               const model::Region& to) {
  return WithTarget(kIntraBlockReshapeTransform, from, to);
}

TensorTransform MakeUnpadTransform(const model::Region& region) {
  return WithRegion(kUnpadTransform, region);
}

TensorTransform MakeReverseTransform(const model::Region& region,
                                     const std::vector<int>& positions) {
  return WithFlags(kReverseTransform, region, positions);
}

std::string TensorTransformToString(const TensorTransform& transform) {
  // Starts of 0 print all four entries, leading zeros included.
  return TransformText(
      transform,
      [](const model::Region& r) { return model::RegionToString(r); }, 0, 0);
}

std::string RelayoutTransformToString(const RelayoutTransform& transform) {
  return TransformText(
      transform,
      [](const model::RelayoutRecord& r) {
        return model::Region10DToString(r);
      },
      FirstShown(transform.shift), FirstShown(transform.flags));
}

TensorTransform TensorTransformFromProto(
    const model::TensorTransformProto& message, const model::Region& source) {
  using Proto = model::TensorTransformProto;
  switch (message.transform_case()) {
    case Proto::TRANSFORM_NOT_SET:
      Fatal("tensor transform without a kind");
    case Proto::kPermute: {
      TensorTransform transform;
      transform.kind = kPermuteTransform;
      // Dimension kinds become region positions: z, x, y, batch gives {3, 2, 1, 0}.
      const std::array<int, 4> positions =
          model::PermutationFromDimensions(message.permute().permutation());
      for (int i = 0; i < 4; ++i) transform.permutation[i] = positions[i];
      return transform;
    }
    case Proto::kReshape:
      // The message names only the target, so this is the one case that needs `source`.
      return MakeReshapeTransform(
          source, model::RegionFromProto(message.reshape().region()));
    case Proto::kSlice:
      return MakeSliceTransform(
          model::RegionFromProto(message.slice().region()));
    case Proto::kShift: {
      TensorTransform transform;
      transform.kind = kShiftTransform;
      transform.shift = model::DimensionArrayOf(message.shift().offsets());
      return transform;
    }
    case Proto::kDuplicate:
      return MakeDuplicateTransform(
          model::RegionFromProto(message.duplicate().region()),
          PositionsOf(message.duplicate().dimensions()));
    case Proto::kIbReshape:
      // Both regions come from the message here and `source` is ignored.
      return MakeIntraBlockReshapeTransform(
          model::RegionFromProto(message.ib_reshape().source_region()),
          model::RegionFromProto(message.ib_reshape().target_region()));
    case Proto::kPad:
      return MakePadTransform(model::RegionFromProto(message.pad().region()));
    case Proto::kUnpad:
      return MakeUnpadTransform(
          model::RegionFromProto(message.unpad().region()));
    case Proto::kReverse:
      return MakeReverseTransform(
          model::RegionFromProto(message.reverse().padded_shape()),
          PositionsOf(message.reverse().dimensions()));
    // Cases without a branch of their own, identity among them, give a default transform, whose
    // kind is identity.
    default:
      return TensorTransform();
  }
}

}  // namespace korvex::tiles
