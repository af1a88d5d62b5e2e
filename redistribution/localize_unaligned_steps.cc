/*
 * Splits off part of the final copy of a step list when that copy follows a reinterpretation and
 * its z bound is not a whole number of rows. The data is first copied into pieces whose z is
 * padded to whole rows; a reinterpreting view then restores the exact bounds for the copy that
 * remains. At most one pair of steps is inserted per call.
 */
#include <iterator>

#include "model/shapes/distribution_transforms.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "redistribution/step_passes.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using model::Region;

model::IndexRange& PadToWholeRows(model::IndexRange* range,
                                  int32_t row_elements) {
  KORVEX_CHECK(!model::RangeHasPadding(*range));
  return model::RangePadToMultiple(range, row_elements);
}

}  // namespace

void LocalizeUnalignedSteps(const ChipConfig& config, int32_t element_bytes,
                            RedistributionStepList& steps) {
  const int32_t row_elements = RowElements(config, element_bytes);
  if (steps.size() < 2) return;
  for (auto s = std::next(steps.begin()); s != steps.end(); ++s) {
    const auto p = std::prev(s);
    if (p->kind != kReinterpretStep || s->kind != kIdentityStep) continue;
    const Region bounds = model::RegionBounds(s->distribution);
    // With rows of 4 elements a z bound of 6 qualifies and one of 8 does not. The source step
    // itself is never the reinterpretation rewritten here, and s has to be the last step.
    if (model::RangeIsAlignedTo(bounds.z, row_elements) || p == steps.begin() ||
        std::next(s) != steps.end() ||
        model::DistributionHasReversedLayout(p->distribution)) {
      continue;
    }
    Region padded_bounds = bounds;
    PadToWholeRows(&padded_bounds.z, row_elements);
    for (const model::TilePosition& tile :
         p->distribution.NonEmptyPositions()) {
      for (Region& piece : p->distribution.pieces.At(tile)) {
        PadToWholeRows(&piece.z, row_elements);
        // p's buffer is not enlarged, so the widened piece has to fit in the memory its box
        // already describes.
        KORVEX_CHECK(piece.box.is_set() &&
                     model::RegionContains(
                         model::RegionFromBoxIntervals(piece.box), piece));
      }
    }
    model::TensorDistribution aligned = s->distribution;
    for (const model::TilePosition& tile : aligned.NonEmptyPositions()) {
      for (Region& piece : aligned.pieces.At(tile)) {
        PadToWholeRows(&piece.z, row_elements);
      }
    }
    model::PackDistributionOffsets(aligned);
    model::TensorDistribution view = model::ReinterpretDistribution(
        model::DenseRegion(padded_bounds), bounds, aligned);
    // Both steps go in front of s, giving p, ".aligned", ".reinterpreted", s.
    steps.emplace(s, p->name + ".aligned", kIdentityStep, std::move(aligned));
    steps.emplace(s, p->name + ".reinterpreted", kReinterpretStep,
                  std::move(view));
    return;
  }
}

}  // namespace korvex::tiles
