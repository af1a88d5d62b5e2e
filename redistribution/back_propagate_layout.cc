/*
 * Carries the layout of a final non-dense identity step back through the permute or reshape before
 * it, to the copy that feeds that view. The copy then writes the pieces where the destination
 * wants them, and the view takes the destination's distribution. BackPropagateLayout matches the
 * last three steps and hands them to the helper for the view's kind. No step is added or removed;
 * only the distributions of the view and the copy change.
 */
#include <iterator>
#include <vector>

#include "model/shapes/dimension_kind.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "redistribution/step_passes.h"
#include "redistribution/step_support.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;

constexpr int kBatch = 3;
constexpr int kXPosition = 2;

// Whether every piece of the target covers its whole storage in batch, y
// and x, so that a reshape merging inner dimensions can write it directly.
bool PiecesFillStorageOutsideZ(const TensorDistribution& d) {
  for (const model::TilePosition& p : d.NonEmptyPositions()) {
    const Region& piece = OnlyRegionAt(d, p);
    const Region storage =
        model::RegionFromBoxIntervals(piece.CheckedStridedBox());
    // Dimension 0 is z and is skipped, so gaps in z alone do not rule out the rewrite.
    for (int dim = 1; dim < 4; ++dim) {
      if (!(piece.range(dim) == storage.range(dim))) return false;
    }
  }
  return true;
}

void BackPropagateThroughPermute(const RedistributionStep& dest,
                                 RedistributionStep& view,
                                 RedistributionStep& copy) {
  KORVEX_CHECK(view.permutation.has_value());
  std::array<int, 4> permutation;
  std::copy(view.permutation->begin(), view.permutation->end(),
            permutation.begin());
  // The copy runs before the permute, so the destination's pieces must be mapped back: a
  // permutation of {1, 2, 0, 3} has the inverse {2, 0, 1, 3}.
  copy.distribution = model::AlignDistribution(
      dest.distribution.pieces, model::InversePermutation(permutation));
  view.distribution = dest.distribution;
}

void BackPropagateThroughReshape(const RedistributionStep& dest,
                                 RedistributionStep& view,
                                 RedistributionStep& copy) {
  // Every return in this function comes before the two assignments at its end, so a reshape that
  // does not qualify leaves the steps unchanged.
  if (!model::DistributionIsReplicated(dest.distribution) ||
      !model::DistributionIsReplicated(copy.distribution)) {
    return;
  }
  const Region bounds_before = model::RegionBounds(copy.distribution);
  const Region bounds_view = model::RegionBounds(view.distribution);
  if (!PiecesFillStorageOutsideZ(dest.distribution)) return;
  int64_t n = model::RangeSize(bounds_view.z);
  std::vector<int> merged;
  // Finds the leading dimensions whose sizes multiply to exactly the view's z size. For sizes 4,
  // 6, 8, 1 and a z of 24, n goes 24, 6, 1 and dimensions 0 and 1 are merged. A z of 20 stops at n
  // = 5, since 6 does not divide it. The test for size 0 must come before the modulo.
  for (int dim = 0; dim < 4 && n != 1; ++dim) {
    const int64_t size = model::RangeSize(bounds_before.range(dim));
    if (size == 0 || n % size != 0) break;
    n /= size;
    merged.push_back(dim);
  }
  // If batch were merged too, outside would be 4, past the last dimension, and nothing could carry
  // the stride.
  if (n != 1 || merged.empty() || merged.back() == kBatch) return;
  TensorDistribution packed = dest.distribution;
  // Packing works on a duplicate because the destination's own offsets are still needed for the
  // view.
  model::PackDistributionOffsets(packed);
  TensorDistribution relaid =
      model::ReshapeSliceDistribution(bounds_view, bounds_before, packed);
  const int outside = merged.back() + 1;
  for (const model::TilePosition& p : relaid.NonEmptyPositions()) {
    // The reshape started from packed offsets, so the destination's spacing is put back here, on
    // the first dimension beyond the merged ones.
    const int32_t stride = OnlyRegionAt(dest.distribution, p)
                               .CheckedStridedBox()
                               .strides[kXPosition];
    std::vector<Region>& pieces = relaid.pieces.At(p);
    KORVEX_CHECK(pieces.size() == 1);
    model::WidenStride(&pieces.front().box, outside, stride);
  }
  copy.distribution = std::move(relaid);
  view.distribution = dest.distribution;
}

}  // namespace

void BackPropagateLayout(RedistributionStepList& steps) {
  if (steps.size() < 2) return;
  const auto dest = std::prev(steps.end());
  const auto view = std::prev(dest);
  if (dest->kind != kIdentityStep ||
      model::DistributionIsDense(dest->distribution) ||
      (view->kind != kReshapeStep && view->kind != kPermuteStep)) {
    return;
  }
  // A view always needs a step before it to supply its data; the check also keeps std::prev from
  // moving before the start of the list.
  KORVEX_CHECK(view != steps.begin());
  const auto copy = std::prev(view);
  if ((copy->kind != kIdentityStep && copy->kind != kBroadcastStep) ||
      !model::DistributionsEqual(view->distribution, dest->distribution)) {
    return;
  }
  if (view->kind == kPermuteStep) {
    BackPropagateThroughPermute(*dest, *view, *copy);
  } else {
    BackPropagateThroughReshape(*dest, *view, *copy);
  }
}

}  // namespace korvex::tiles
