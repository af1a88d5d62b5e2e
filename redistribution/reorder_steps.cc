/*
 * Rewrites the step list so that copies move less data: a duplicate or a pad directly before a
 * copy is put behind it. The first pass handles duplicates and replaces three steps by three new
 * ones; the second swaps pads with copies by moving list nodes. Both keep the distribution that
 * the steps after the rewritten group start from, and both depend on std::list iterators to
 * untouched steps staying valid.
 */
#include <iterator>
#include <vector>

#include "absl/strings/str_cat.h"
#include "model/shapes/movement_distributions.h"
#include "redistribution/step_passes.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;

using Step = RedistributionStepList::iterator;

// Replaces the reinterpret step b, the duplicate x and the copy a after it
// by: the copy of the not yet duplicated data (".0"), its view placed where
// the copy's pieces start (".1") and the duplication there (".2").
Step MoveDuplicateBehindCopy(RedistributionStepList& steps, Step x) {
  const Step a = std::next(x);
  const Step b = std::prev(x);
  KORVEX_CHECK(b->kind == kReinterpretStep && b != steps.begin());
  const Region before = model::RegionBounds(std::prev(b)->distribution);
  const Region bounds_b = model::RegionBounds(b->distribution);
  const Region bounds_x = model::RegionBounds(x->distribution);
  // A dimension counts as duplicated when its bounds change across x: y 0..0 before and 0..7 after
  // puts y in the list.
  std::vector<int> duplicated;
  for (int d = 0; d < 4; ++d) {
    if (!(bounds_b.range(d) == bounds_x.range(d))) duplicated.push_back(d);
  }

  const TensorDistribution& copied = a->distribution;
  TensorDistribution compact(steps.front().distribution.pieces.region());
  for (const model::TilePosition& p : copied.pieces.Positions()) {
    // Pieces are taken by value, because the copy's own distribution is still needed for the last
    // new step.
    for (Region piece : copied.pieces.At(p)) {
      for (int d : duplicated) piece.range(d) = before.range(d);
      compact.pieces.At(p).push_back(piece);
    }
  }
  model::PackDistributionOffsets(compact);

  // Starts from the packed data because a view may change only the indexing, not the place in
  // memory.
  TensorDistribution placed = compact;
  for (const model::TilePosition& p : placed.pieces.Positions()) {
    std::vector<Region>& pieces = placed.pieces.At(p);
    const std::vector<Region>& originals = copied.pieces.At(p);
    // Pieces and originals are paired by index below, so their counts must match.
    if (pieces.size() != originals.size()) {
      Fatal(absl::StrCat(pieces.size(), " pieces for ", originals.size()));
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Region& original = originals[i];
      KORVEX_CHECK(model::RegionIsValid(original));
      Region& piece = pieces[i];
      model::RegionShiftToOrigin(&piece);
      for (int d = 0; d < 4; ++d) {
        const int32_t shift = model::RangeFirst(original.range(d));
        model::RangeShift(&piece.range(d), shift);
        // Box intervals run from batch to z, the reverse of dimension numbers. The box shifts by
        // the same amount as the range, so the piece keeps its place within its box.
        model::Interval& interval = piece.box.intervals[3 - d];
        KORVEX_CHECK(!interval.empty());
        interval.first += shift;
        interval.last += shift;
      }
      // A duplicated dimension shrinks to the first index of the original piece: for a copy to y
      // 4..7 the view holds y 4..4, and the duplicate step widens it to 4..7.
      for (int d : duplicated) {
        const int32_t first = model::RangeFirst(piece.range(d));
        piece.SetDimension(d, model::Interval{first, first});
      }
    }
  }

  // Name and distribution are saved first, since the erase destroys b, x and a. It stops before
  // `after`, which stays valid as the insertion point and as the place where the caller resumes.
  const std::string name = x->name;
  const Step after = std::next(a);
  TensorDistribution widened = a->distribution;
  steps.erase(b, after);
  steps.emplace(after, name + ".0", kIdentityStep, std::move(compact));
  steps.emplace(after, name + ".1", kReinterpretStep, std::move(placed));
  steps.emplace(after, name + ".2", kDuplicateStep, std::move(widened));
  return after;
}

}  // namespace

void ReorderSteps(RedistributionStepList& steps) {
  if (steps.size() < 3) return;
  // Starting at the second step guarantees a predecessor. The end test comes first because a
  // rewrite may return end(), which std::next must not pass.
  for (Step x = std::next(steps.begin());
       x != steps.end() && std::next(x) != steps.end();) {
    if (x->kind == kDuplicateStep && std::next(x)->kind == kIdentityStep) {
      x = MoveDuplicateBehindCopy(steps, x);
    } else {
      ++x;
    }
  }
  for (Step n = std::next(steps.begin());
       n != steps.end() && std::next(n) != steps.end();) {
    const Step m = std::next(n);
    if (n->kind != kPadStep || m->kind != kIdentityStep) {
      ++n;
      continue;
    }
    // Bounds of the data before padding. If they are y 0..5 and the copy produces y 0..7, the copy
    // now moves at most 0..5 and the pad adds the rest afterwards.
    const Region valid = model::RegionBounds(std::prev(n)->distribution);
    // The pad must take over the copy's distribution before the next statement overwrites it with
    // the unpadded part.
    n->distribution = m->distribution;
    m->distribution =
        model::DistributionIntersectRegion(valid, n->distribution);
    const Step after = std::next(m);
    // Splicing relinks the pad behind the copy without copying it. Resuming at `after` means that
    // a pad passes at most one copy per call.
    steps.splice(after, steps, n);
    n = after;
  }
}

}  // namespace korvex::tiles
