// Reverse steps: every tile first receives the source data its pieces need
// after the reversal (whole narrow-memory rows along z), views that buffer
// reversed, copies it into its pieces' layout, and a pad step returns to
// the distribution before the reverse.

#include <set>
#include <vector>

#include "model/shapes/distribution_transforms.h"
#include "redistribution/step_expansion.h"
#include "redistribution/step_support.h"
#include "support/check.h"

namespace korvex::tiles {

using model::Region;
using model::TensorDistribution;

// Appends four steps that depend on their order: fetch, reversed view, local copy, pad. Every
// piece adds exactly one entry to each of the three new distributions, so their piece lists stay
// parallel to those of the current one.
void ExpandReverseTransform(const std::string& base_name,
                            const TensorTransform& transform,
                            int32_t row_elements,
                            RedistributionStepList& steps) {
  std::set<int> reversed;
  for (int d = 0; d < 4; ++d) {
    if (transform.flags[d]) reversed.insert(d);
  }
  const model::ReverseTransform mapping(transform.region, reversed);
  const TensorDistribution current = steps.back().distribution;
  TensorDistribution required(current.pieces.region());
  TensorDistribution reversed_view(current.pieces.region());
  TensorDistribution local(current.pieces.region());
  for (const model::TilePosition& p : current.pieces.Positions()) {
    for (const Region& piece : current.pieces.At(p)) {
      // Rounded out to whole rows: with 8-element rows and z 0..15 reversed, a piece at z 0..2
      // needs source z 13..15 and fetches z 8..15.
      Region buffer = model::ReverseRegion(mapping, piece, row_elements);
      buffer.box = model::MakeStridedBox(buffer);
      model::MakeDenseRanges(&buffer);
      required.pieces.At(p).push_back(buffer);

      KORVEX_CHECK(buffer.box.is_set());
      // A row size of 1 gives the unrounded source range. It keeps the box of the rounded buffer,
      // because the view must address the data where the fetch put it.
      const Region exact = WithBox(
          RangesOnly(model::ReverseRegion(mapping, piece, 1)), buffer.box);
      const std::vector<Region> views = model::ReversePiece(mapping, exact);
      KORVEX_CHECK(views.size() == 1);
      Region view = views.front();
      model::MakeDenseRanges(&view);
      reversed_view.pieces.At(p).push_back(view);

      KORVEX_CHECK(piece.box.is_set());
      // The view's ranges go into the box of the final piece, so the copy already writes to the
      // final layout and the pad can work in place.
      local.pieces.At(p).push_back(WithBox(RangesOnly(view), piece.box));
    }
  }
  steps.emplace_back(base_name + ".required", kIdentityStep,
                     std::move(required));
  steps.emplace_back(base_name + ".reinterpret", kReinterpretStep,
                     std::move(reversed_view));
  steps.emplace_back(base_name + ".local_reverse", kIdentityStep,
                     std::move(local));
  steps.emplace_back(base_name + ".pad", kPadStep, current);
}

}  // namespace korvex::tiles
