// The driver of the transform expansion, and the expansions of identity,
// slice, shift and permute transforms.

#include <algorithm>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/shapes/distribute_tensor.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "redistribution/step_expansion.h"
#include "redistribution/step_support.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::Region;
using model::Region2D;
using model::TensorDistribution;
using model::TilePosition;

// The table is indexed by TensorTransformKind, so its order must follow the enum. Kind 1, the
// dummy, fails the check, as does anything outside 0..10.
const char* TransformStepName(int32_t kind) {
  static constexpr const char* kNames[] = {
      "identity",  "",           "permute", "reshape", "slice",  "shift",
      "duplicate", "ib_reshape", "pad",     "unpad",   "reverse"};
  KORVEX_CHECK(kind == 0 || (kind >= 2 && kind <= 10));
  return kNames[kind];
}

// Only the length counts, not where the piece starts: with row_elements 8, a range of 12 leaves 4
// and returns true, while 16 passes. No pieces at all gives false.
bool SomePieceUnaligned(const TensorDistribution& d, int dimension,
                        int32_t row_elements) {
  for (const auto& list : d.pieces.values()) {
    for (const Region& piece : list) {
      if (model::RangeSize(piece.range(dimension)) % row_elements != 0) {
        return true;
      }
    }
  }
  return false;
}

// `dimension` re-split over the occupied tile rows (or columns) in shares
// of whole rows of narrow memory.
TensorDistribution ResplitAlongLanes(const TensorDistribution& current,
                                     const Region& bounds, int dimension,
                                     bool rows, int32_t row_elements) {
  const Region2D& tiles = current.pieces.region();
  const Interval lines = model::RangeHullInterval(rows ? tiles.y : tiles.x);
  // Lines without pieces are left out, so only occupied lines share the split. With pieces on rows
  // 0 and 2, lanes is {0, 2} and a tile in row 2 takes cuts[1].
  std::vector<int32_t> lanes;
  for (int32_t line = lines.first; line <= lines.last; ++line) {
    const bool empty = rows ? model::RowIsEmpty(current, line)
                            : model::ColumnIsEmpty(current, line);
    if (!empty) lanes.push_back(line);
  }
  const model::IndexRange& extent = bounds.range(dimension);
  const std::vector<Interval> cuts = model::SplitIntervalEven(
      Interval{model::RangeFirst(extent), model::RangeLast(extent)},
      static_cast<int32_t>(lanes.size()), row_elements);
  TensorDistribution aligned(tiles);
  for (const TilePosition& p : current.pieces.Positions()) {
    const int32_t lane = rows ? p.first : p.second;
    const auto at = std::find(lanes.begin(), lanes.end(), lane);
    if (at == lanes.end()) continue;
    const Interval cut = cuts[at - lanes.begin()];
    // A lane whose cut is empty gets no share, and its tiles end up without pieces.
    if (cut.empty()) continue;
    for (const Region& piece : current.pieces.At(p)) {
      // The old box belonged to the old extent, so only the ranges are kept and the offsets are
      // packed afresh at the end.
      Region moved = RangesOnly(piece);
      moved.SetDimension(dimension, cut);
      const std::optional<Region> clipped = PieceOverlap(moved, bounds);
      KORVEX_CHECK(clipped.has_value());
      aligned.pieces.At(p).push_back(*clipped);
    }
  }
  return model::PackDistributionOffsets(aligned);
}

// Adds the permute step and up to two around it. An aligning step goes first when some piece does
// not fill whole rows along into_z, and a relayout step with newly packed offsets goes last when
// into_z is not 0.
void ExpandPermute(const std::string& base, const TensorTransform& transform,
                   int32_t row_elements, const Region& bounds,
                   RedistributionStepList& steps) {
  const std::array<int32_t, 4>& permutation = transform.permutation;
  const int into_z = SourceDimensionOf(permutation, 0);
  const TensorDistribution& current = steps.back().distribution;
  if (SomePieceUnaligned(current, into_z, row_elements)) {
    TensorDistribution aligned;
    // A split along one tile axis is mended within that axis, which leaves the ranges of the other
    // dimensions on their tiles. Rows win when both tests hold.
    const bool rows = DimensionSplitOnlyAcrossRows(current, into_z);
    if (rows || DimensionSplitOnlyAcrossColumns(current, into_z)) {
      aligned = ResplitAlongLanes(current, bounds, into_z, rows, row_elements);
    } else {
      // Otherwise the present placement is given up and into_z is spread over the whole tile
      // region in shares of row_elements.
      model::TileAllocation allocation(current.pieces.region(), bounds);
      allocation.Distribute(
          into_z, model::Region2DFromIntervals({0, 0}, {0, 0}), row_elements);
      aligned = model::DistributeTensor(allocation);
      model::PackDistributionOffsets(aligned);
    }
    // Appending may move the list's elements, so `current` must not be used from here on. The
    // permute reads steps.back() again and so starts from the aligned pieces when there are any.
    steps.emplace_back(base + ".aligned", kIdentityStep, std::move(aligned));
  }
  std::array<int, 4> positions;
  std::copy(permutation.begin(), permutation.end(), positions.begin());
  RedistributionStep& permuted = steps.emplace_back(
      base, kPermuteStep,
      model::AlignDistribution(steps.back().distribution.pieces, positions));
  permuted.permutation = permutation;
  if (into_z != 0) {
    // Copied before the next append, so the permute step keeps its own offsets and `permuted` is
    // not read after the list may have moved.
    TensorDistribution relaid = permuted.distribution;
    steps.emplace_back(base + ".relayout", kIdentityStep,
                       model::PackDistributionOffsets(relaid));
  }
}

// A block is one full tile line at the origin: for rows on a 4x4 region, y 0..0 and x 0..3. A
// split only across such blocks means the tiles within a row agree on their range of `dimension`.
bool SplitOnlyAcrossBlocksOf(const TensorDistribution& d, int dimension,
                             bool rows) {
  const Region2D& tiles = d.pieces.region();
  const Region2D block =
      rows ? model::Region2DFromIntervals({0, 0},
                                          {0, model::Region2DWidth(tiles) - 1})
           : model::Region2DFromIntervals({0, model::Region2DHeight(tiles) - 1},
                                          {0, 0});
  return model::SplitsOnlyAcrossBlocks(d, dimension, block);
}

}  // namespace

bool DimensionSplitOnlyAcrossRows(const TensorDistribution& d, int dimension) {
  return SplitOnlyAcrossBlocksOf(d, dimension, /*rows=*/true);
}

bool DimensionSplitOnlyAcrossColumns(const TensorDistribution& d,
                                     int dimension) {
  return SplitOnlyAcrossBlocksOf(d, dimension, /*rows=*/false);
}

// Appends the steps for one transform of the chain, starting from the distribution the last step
// leaves. The list must therefore already hold a starting step, and transforms have to be expanded
// in chain order.
void ExpandTransform(int32_t transform_index,
                     const TensorDistribution& target_distribution,
                     bool later_z_permute, const ChipConfig& config,
                     int32_t tile_memory_bytes, int32_t element_bytes,
                     TransformChain transforms, RedistributionStepList& steps) {
  KORVEX_CHECK(!steps.empty());
  if (transform_index < 0 ||
      static_cast<size_t>(transform_index) >= transforms.size()) {
    Fatal("AnySpan::at failed bounds check");
  }
  const TensorTransform& transform = transforms[transform_index];
  // Transform 2 of kind pad gives "op2.pad"; an expansion may add a suffix, as in
  // "op2.permute.aligned". A dummy transform is already fatal here, inside TransformStepName.
  const std::string base = absl::StrFormat("op%d.%s", transform_index,
                                           TransformStepName(transform.kind));
  const int32_t row_elements = RowElements(config, element_bytes);
  const TensorDistribution& current = steps.back().distribution;
  const Region bounds = model::RegionBounds(current);
  switch (transform.kind) {
    case kIdentityTransform:
      steps.emplace_back(base, kIdentityStep, current);
      return;
    case kPermuteTransform:
      ExpandPermute(base, transform, row_elements, bounds, steps);
      return;
    case kReshapeTransform:
      ExpandReshapeTransform(base, transform.target, later_z_permute, config,
                             tile_memory_bytes, element_bytes, steps);
      return;
    case kSliceTransform:
      steps.emplace_back(
          base, kReinterpretStep,
          model::ReinterpretDistribution(bounds, transform.region, current));
      return;
    case kShiftTransform: {
      model::RegionPoint shift;
      std::copy(transform.shift.begin(), transform.shift.end(), shift.begin());
      steps.emplace_back(base, kReinterpretStep,
                         model::ShiftDistribution(shift, current));
      return;
    }
    case kDuplicateTransform:
      ExpandDuplicateTransform(base, transform, steps);
      return;
    case kIntraBlockReshapeTransform:
      ExpandIntraBlockReshapeTransform(base, transform.region, transform.target,
                                       steps);
      return;
    case kPadTransform:
      // Pad is the one case that looks at the target: its input is inferred from the target
      // distribution and the transforms from this one on. For transform 1 of 3 the subspan covers
      // 1 and 2.
      ExpandPadTransform(
          base, transform.region,
          InferPadInputDistribution(target_distribution,
                                    transforms.subspan(transform_index)),
          steps);
      return;
    case kUnpadTransform:
      ExpandUnpadTransform(base, transform.region, config, element_bytes,
                           steps);
      return;
    case kReverseTransform:
      ExpandReverseTransform(base, transform, row_elements, steps);
      return;
    default:
      Fatal(absl::StrFormat("transform kind %d", transform.kind));
  }
}

}  // namespace korvex::tiles
