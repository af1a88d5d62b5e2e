/*
 * Carries a tensor distribution, which holds a list of region pieces for each tile position,
 * through the transforms of a movement layer. The list walker checks the input once, then feeds
 * each transform the result of the one before and repacks the offsets after every step. A
 * dispatcher turns each transform message into regions and picks the matching operation;
 * duplicate, pad and unpad rewrite the piece ranges here, while the remaining kinds go to helpers
 * or pass through. Inputs are never modified: the functions edit and return copies.
 */
#include "model/shapes/movement_distributions.h"

#include "model/shapes/dimension_kind.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "support/check.h"

namespace korvex::model {
namespace {

RegionPoint ShiftOf(const ShiftTransformProto& shift) {
  const std::array<int32_t, 4> offsets = DimensionArrayOf(shift.offsets());
  return RegionPoint{offsets[0], offsets[1], offsets[2], offsets[3]};
}

TensorDistribution ApplyOne(const TensorTransformProto& transform,
                            const TensorDistribution& d) {
  // Recomputed for every transform, because reshape, slice and pad take as their source whatever
  // region the previous step left.
  const Region bounds = RegionBounds(d);
  switch (transform.transform_case()) {
    case TensorTransformProto::TRANSFORM_NOT_SET:
      // Must not return: there is no break, so control would run on into the permute case.
      Fatal("tensor transform without a kind");
    case TensorTransformProto::kPermute:
      return AlignDistribution(
          d.pieces,
          PermutationFromDimensions(transform.permute().permutation()));
    case TensorTransformProto::kReshape:
      return ReshapeSliceDistribution(
          bounds, RegionFromProto(transform.reshape().region()), d);
    case TensorTransformProto::kSlice:
      return ReinterpretDistribution(
          bounds, RegionFromProto(transform.slice().region()), d);
    case TensorTransformProto::kShift:
      return ShiftDistribution(ShiftOf(transform.shift()), d);
    case TensorTransformProto::kDuplicate:
      return DuplicateDistribution(transform, d);
    case TensorTransformProto::kIbReshape:
      return BlockDistribution(
          RegionFromProto(transform.ib_reshape().source_region()),
          RegionFromProto(transform.ib_reshape().target_region()), d);
    case TensorTransformProto::kPad:
      return PadDistribution(bounds, RegionFromProto(transform.pad().region()),
                             d);
    case TensorTransformProto::kUnpad:
      return UnpadDistribution(RegionFromProto(transform.unpad().region()), d);
    case TensorTransformProto::kIdentity:
    // Reverse changes nothing here: every piece keeps its tile and its ranges.
    case TensorTransformProto::kReverse:
      return d;
  }
  return d;
}

}  // namespace

TensorDistribution DistributionIntersectRegion(const Region& region,
                                               const TensorDistribution& d) {
  // Ranges only: the pieces keep their own boxes.
  Region bounds = region;
  // Both sides of the intersection have their boxes cleared, so only the ranges decide what is
  // cut.
  bounds.box = StridedBox();
  TensorDistribution result = d;
  for (const TilePosition& p : d.NonEmptyPositions()) {
    std::vector<Region>& pieces = result.pieces.At(p);
    // Safe to clear while looping, since the pieces are read from `d` and written to the copy. A
    // tile whose pieces all miss the region ends with an empty list.
    pieces.clear();
    for (const Region& piece : d.pieces.At(p)) {
      Region cut = piece;
      cut.box = StridedBox();
      RegionIntersect(&cut, bounds);
      if (!RegionIsValid(cut)) continue;
      // Checked after the overlap test, so a piece without a box is fatal only if part of it
      // survives.
      KORVEX_CHECK(piece.box.is_set());
      // The original box comes back uncut: a piece 0..7 cut to 4..7 still carries the box it had
      // for 0..7.
      cut.box = piece.box;
      pieces.push_back(cut);
    }
  }
  return result;
}

TensorDistribution DistributionThroughTransforms(
    const TensorMovementLayerParameters& movement,
    const TensorDistribution& d) {
  return DistributionThroughTransformList(movement.transforms(), d);
}

TensorDistribution DistributionThroughTransformList(
    const google::protobuf::RepeatedPtrField<TensorTransformProto>& transforms,
    const TensorDistribution& d) {
  KORVEX_CHECK(DistributionIsValid(d));
  TensorDistribution result = d;
  for (const TensorTransformProto& transform : transforms) {
    result = ApplyOne(transform, result);
    // Runs after every kind of transform, so pad and unpad results, already packed on return, pass
    // through it again.
    PackDistributionOffsets(result);
  }
  return result;
}

TensorDistribution DuplicateDistribution(const TensorTransformProto& transform,
                                         const TensorDistribution& d) {
  // Reading the duplicate field of another kind would quietly yield an empty default message, so a
  // wrong kind stops here.
  KORVEX_CHECK(transform.transform_case() == TensorTransformProto::kDuplicate);
  return DuplicateTransformToDistribution(
      RegionFromProto(transform.duplicate().region()),
      DimensionFlagsOf(transform.duplicate().dimensions()), d);
}

TensorDistribution DuplicateTransformToDistribution(
    const Region& region, const std::array<bool, 4>& duplicated,
    const TensorDistribution& d) {
  TensorDistribution result = d;
  for (const TilePosition& p : result.NonEmptyPositions()) {
    for (Region& piece : result.pieces.At(p)) {
      for (int dimension = 0; dimension < 4; ++dimension) {
        if (!duplicated[dimension]) continue;
        // The piece's hull must lie inside the region's, so replacing the range below can't drop
        // an end of the piece. With region 0..7, a piece 2..3 becomes 0..7, and so does every
        // other piece along that dimension. Only the hulls are compared, not gaps inside a range.
        KORVEX_CHECK(
            IntervalContains(RangeHullInterval(region.range(dimension)),
                             RangeHullInterval(piece.range(dimension))));
        piece.range(dimension) = region.range(dimension);
      }
      // Rebuilt from the new ranges, since the old box described the piece before it was widened.
      piece.box = MakeStridedBox(piece);
    }
  }
  return result;
}

TensorDistribution PadDistribution(const Region& bounds, const Region& padded,
                                   const TensorDistribution& d) {
  // Padding may only grow the bounds; otherwise the edge pieces below could shrink.
  KORVEX_CHECK(RegionContains(padded, bounds));
  TensorDistribution result = d;
  for (const TilePosition& p : result.NonEmptyPositions()) {
    std::vector<Region>& pieces = result.pieces.At(p);
    KORVEX_CHECK(pieces.size() == 1);
    Region& piece = pieces.front();
    for (int dimension = 0; dimension < 4; ++dimension) {
      // Only pieces that touch an edge of the bounds absorb padding. With bounds 1..6 padded to
      // 0..9, pieces 1..3 and 4..6 become 0..3 and 4..9; a piece touching neither edge stays as it
      // is.
      if (RangeFirst(piece.range(dimension)) ==
          RangeFirst(bounds.range(dimension))) {
        piece.SetDimension(dimension,
                           Interval{RangeFirst(padded.range(dimension)),
                                    RangeLast(piece.range(dimension))});
      }
      // The step above leaves the last index alone, so this test still sees the original end. A
      // piece spanning the whole dimension grows on both sides, keeping the first index just
      // written.
      if (RangeLast(piece.range(dimension)) ==
          RangeLast(bounds.range(dimension))) {
        piece.SetDimension(dimension,
                           Interval{RangeFirst(piece.range(dimension)),
                                    RangeLast(padded.range(dimension))});
      }
    }
  }
  return PackDistributionOffsets(result);
}

TensorDistribution UnpadDistribution(const Region& unpad,
                                     const TensorDistribution& d) {
  TensorDistribution result = d;
  for (const TilePosition& p : result.NonEmptyPositions()) {
    for (Region& piece : result.pieces.At(p)) {
      for (int dimension = 0; dimension < 4; ++dimension) {
        const IndexRange& range = unpad.range(dimension);
        const int32_t first = RangeFirst(piece.range(dimension));
        const int32_t last = RangeLast(piece.range(dimension));
        // Renumbers both ends by how many kept indices precede them; the end is inclusive, hence
        // `last + 1` and the `- 1`. If 2..7 is kept, piece 0..4 becomes 0..2 and piece 5..9
        // becomes 3..5. A piece wholly in the padding, such as 8..9, gets 6..5, an empty interval,
        // and stays in the list.
        piece.SetDimension(
            dimension,
            Interval{static_cast<int32_t>(RangeValidCountBefore(range, first)),
                     static_cast<int32_t>(
                         RangeValidCountBefore(range, last + 1) - 1)});
      }
    }
  }
  return PackDistributionOffsets(result);
}

}  // namespace korvex::model
