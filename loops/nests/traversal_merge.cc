/*
 * Merges loop nests pairwise and cuts a merged nest into parts. MergeLoopNests peels off the loops
 * both nests share at either end, reduces the differing middles to one loop each, and joins these
 * by extending a range or adding a selector loop. MergeAllLoopNests repeats this over neighbours
 * in a list. The count in kMergedSlot ties the two directions together: merging adds counts up,
 * and SplitMergedLoopNest reads them to decide how many parts to make.
 */
#include "loops/nests/traversal_merge.h"

#include <optional>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

// Counts on different loops multiply: two loops that each cover 2 nests stand for 4. A nest
// without counts stands for itself, giving 1.
int64_t MergeCount(const TensorTraversalLoops& loops) {
  int64_t count = 1;
  for (const Loop& loop : loops.loops) {
    if (loop.Has(kMergedSlot)) count *= loop.IntAttribute(kMergedSlot);
  }
  return count;
}

void ClearMergeCounts(TensorTraversalLoops& loops) {
  for (Loop& loop : loops.loops) loop.ClearSlot(kMergedSlot);
}

// Moves loop `from` of `loops` to start where `at` starts and moves the
// difference into loop `into`; false when it would move backwards.
bool Align(TensorTraversalLoops& loops, int from, int into, int32_t at) {
  Loop& moved = loops.loops[from];
  const int32_t d = moved.begin - at;
  // Nothing has been changed at this point, so a refusal leaves the nest intact.
  if (d < 0) return false;
  moved.begin -= d;
  moved.end -= d;
  if (moved.alternate_end.has_value()) moved.alternate_end->end -= d;
  // Adding to one loop what the other lost keeps the sum of the two loop values, and so the
  // addresses walked. Starts of 2 and 8 become 10 and 0.
  Loop& other = loops.loops[into];
  other.begin += d;
  other.end += d;
  if (other.alternate_end.has_value()) other.alternate_end->end += d;
  return true;
}

// No loops yet, over the base and discard both traversals share.
TensorTraversalLoops EmptyCommonLoops(const TensorTraversalLoops& one,
                                      const TensorTraversalLoops& two) {
  // A mismatch is fatal here, which is why MergeLoopNests compares the bases before asking for
  // common loops.
  KORVEX_CHECK(one.base == two.base && one.discard == two.discard);
  TensorTraversalLoops common;
  common.base = one.base;
  common.discard = one.discard;
  return common;
}

}  // namespace

TensorTraversalLoops CommonOuterLoops(const TensorTraversalLoops& one,
                                      const TensorTraversalLoops& two) {
  TensorTraversalLoops common = EmptyCommonLoops(one, two);
  for (int d = 0; d < one.size() && d < two.size(); ++d) {
    if (!one.AtDepth(d).EqualsIgnoringName(two.AtDepth(d))) break;
    // Loops arrive from the outermost inwards, so each goes inside the ones already taken.
    common.AddInnermostLoop(one.AtDepth(d));
  }
  return common;
}

TensorTraversalLoops CommonInnerLoops(const TensorTraversalLoops& one,
                                      const TensorTraversalLoops& two) {
  TensorTraversalLoops common = EmptyCommonLoops(one, two);
  for (int i = 0; i < one.size() && i < two.size(); ++i) {
    if (!one.loops[i].EqualsIgnoringName(two.loops[i])) break;
    common.AppendLoop(one.loops[i]);
  }
  return common;
}

TensorTraversalLoops JoinLoopNests(const TensorTraversalLoops& inner,
                                   const TensorTraversalLoops& middle,
                                   const TensorTraversalLoops& outer) {
  KORVEX_CHECK(inner.base == middle.base && middle.base == outer.base);
  KORVEX_CHECK(inner.discard == 0 && middle.discard == 0 && outer.discard == 0);
  TensorTraversalLoops joined;
  joined.base = inner.base;
  for (const TensorTraversalLoops* part : {&inner, &middle, &outer}) {
    joined.loops.insert(joined.loops.end(), part->loops.begin(),
                        part->loops.end());
  }
  return joined;
}

std::optional<TensorTraversalLoops> MergeLoopNests(
    const TensorTraversalLoops& one, const TensorTraversalLoops& two) {
  // The other nest comes back unchanged, with no count added and the bases not compared.
  if (one.size() == 0) return two;
  if (two.size() == 0) return one;
  KORVEX_VLOG(5) << absl::StrFormat("Merging loop nests: one %s, two %s",
                                    one.ToString(), two.ToString());
  if (one.base != two.base) return std::nullopt;
  TensorTraversalLoops outer = CommonOuterLoops(one, two);
  TensorTraversalLoops inner = CommonInnerLoops(one, two);
  KORVEX_CHECK(outer.AlternateEndsValid());

  const int first = inner.size();
  const int last_one = one.size() - outer.size() - 1;
  const int last_two = two.size() - outer.size() - 1;
  // No differing loop is left between the shared ends. Two equal nests of 2 loops give first = 2
  // and last_one = -1, and are refused.
  if (last_one < first || last_two < first) return std::nullopt;
  TensorTraversalLoops d = one.SubRange(first, last_one);
  TensorTraversalLoops e = two.SubRange(first, last_two);
  // The counts are read before they are cleared. They must be gone for the comparisons below, or a
  // nest that already covers 2 traversals could not take in a third.
  const int64_t t = MergeCount(d);
  const int64_t u = MergeCount(e);
  ClearMergeCounts(d);
  ClearMergeCounts(e);
  // An alternate end is triggered by loops further out. If the cut separates a loop from its
  // trigger, the group cannot be handled on its own.
  if (!inner.AlternateEndsValid() || !d.AlternateEndsValid() ||
      !e.AlternateEndsValid()) {
    return std::nullopt;
  }
  if (d.size() > 2 || e.size() > 2) return std::nullopt;

  if (d.size() != e.size()) {
    TensorTraversalLoops& shorter = d.size() < e.size() ? d : e;
    const TensorTraversalLoops& longer = d.size() < e.size() ? e : d;
    // The step shows which loop the shorter middle lacks. When it matches the longer one's inner
    // step, a one-trip outer loop is added, such as [0, 32) by 32; otherwise the mirrored case
    // adds an inner one. Both middles then have two loops.
    if (shorter.loops[0].step == longer.loops[0].step) {
      const int32_t s = longer.loops[1].step;
      shorter.InsertNewLoopOutside(0, 0, s, s, ".outer");
    } else if (shorter.loops[0].step == longer.loops[1].step) {
      const int32_t s = longer.loops[0].step;
      shorter.InsertNewLoopInside(0, 0, s, s, ".inner");
    } else {
      return std::nullopt;
    }
  }

  if (d.size() == 2) {
    if (d.loops[1].Trip() == e.loops[1].Trip()) {
      // Shifting the second nest's outer loop onto the first's lets the two compare equal. With b
      // at [0, 8) and [8, 16), the 8 moves into the second's a loop, turning [2, 4) into [10, 12).
      if (!Align(e, 1, 0, d.loops[1].begin)) return std::nullopt;
      if (!d.loops[1].EqualsIgnoringName(e.loops[1])) return std::nullopt;
      // The now equal loop joins the shared outer group as its innermost member, leaving one
      // differing loop in each middle.
      outer.AddInnermostLoop(d.loops[1]);
      d.RemoveLoop(1);
      e.RemoveLoop(1);
    } else if (d.loops[0].Trip() == e.loops[0].Trip()) {
      // Here the inner loops are aligned and the offset goes outwards: a moves from [8, 10) to [0,
      // 2) and b from [0, 12) to [8, 20), which then continues the first nest's [0, 8).
      if (!Align(e, 0, 1, d.loops[0].begin)) return std::nullopt;
      if (!d.loops[0].EqualsIgnoringName(e.loops[0])) return std::nullopt;
      inner.AppendLoop(d.loops[0]);
      d.RemoveLoop(0);
      e.RemoveLoop(0);
    } else {
      return std::nullopt;
    }
  }

  const Loop& d0 = d.loops[0];
  const Loop& e0 = e.loops[0];
  if (!AttributesEqual(d0, e0)) return std::nullopt;
  TensorTraversalLoops x = d;
  const int32_t y = d0.begin;
  const int32_t z = e0.begin;
  // Merging only goes forward, so the caller's order matters: [16, 24) followed by [0, 8) is
  // refused.
  if (z < y) return std::nullopt;
  if (z == d0.end) {
    // E's range continues D's exactly.
    x.loops[0].end = e0.end;
  } else {
    // Both nests will share d0 as their inner loop, so the trips must agree. For [0, 8) and [16,
    // 24) the selector runs over [0, 32) by 16.
    if (d0.Trip() != e0.Trip()) return std::nullopt;
    // Two iterations select the first or the second nest.
    x.InsertNewLoopOutside(0, 0, 2 * (z - y), z - y, ".outer");
    // d0 refers to d, not to the copy x, so it is still valid here. Removing loop 0 from x leaves
    // the selector as the middle's only loop.
    inner.AppendLoop(d0);
    x.RemoveLoop(0);
  }
  KORVEX_CHECK(!x.loops[0].Has(kMergedSlot));
  // The sum covers nests that were merged before: counts 2 and 1 give 3.
  x.loops[0].SetIntAttribute(kMergedSlot, static_cast<int32_t>(t + u));
  return JoinLoopNests(inner, x, outer);
}

std::optional<TensorTraversalLoops> MergeAllLoopNests(
    const std::vector<TensorTraversalLoops>& list) {
  KORVEX_CHECK(!list.empty());
  std::vector<TensorTraversalLoops> current = list;
  while (current.size() > 1) {
    std::vector<TensorTraversalLoops> next;
    next.reserve(current.size());
    next.push_back(std::move(current[0]));
    // Each nest is tried only against the latest result, so list order decides what can merge. A
    // refused nest starts a new result, which later ones are tried against.
    for (size_t i = 1; i < current.size(); ++i) {
      std::optional<TensorTraversalLoops> merged =
          MergeLoopNests(next.back(), current[i]);
      if (merged.has_value()) {
        next.back() = std::move(*merged);
      } else {
        next.push_back(std::move(current[i]));
      }
    }
    // A pass that merged nothing would repeat forever. Otherwise the list got shorter, so the loop
    // ends. Moved-from elements still count in current.size().
    if (next.size() == current.size()) return std::nullopt;
    current = std::move(next);
  }
  return std::move(current[0]);
}

std::vector<TensorTraversalLoops> SplitMergedLoopNest(
    const TensorTraversalLoops& merged) {
  const int64_t n = MergeCount(merged);
  // A nest that carries no count, or only counts of 1, cannot be split.
  KORVEX_CHECK(n >= 2 && merged.discard == 0);
  KORVEX_VLOG(5) << merged.ToString();
  std::vector<TensorTraversalLoops> results(n);
  for (TensorTraversalLoops& result : results) result.base = merged.base;
  int64_t remaining = n;
  for (int depth = 0; depth < merged.size(); ++depth) {
    const Loop& loop = merged.AtDepth(depth);
    // A loop without a count is common to all parts. Going from the outermost inwards keeps the
    // loops of each part in their original nesting.
    if (!loop.Has(kMergedSlot)) {
      for (TensorTraversalLoops& result : results)
        result.AddInnermostLoop(loop);
      continue;
    }
    const int32_t a = loop.IntAttribute(kMergedSlot);
    const model::Interval range = loop.NormalizedRange();
    KORVEX_VLOG(5) << absl::StrFormat(
        "  loop at depth %d: total merge count %d, iteration bound %s, %s",
        depth, remaining, model::IntervalToString(range), loop.ToString());
    // Rounding up makes the leading parts equal and the last one shorter: 10 iterations in 3 parts
    // give a chunk of 4 and parts of 4, 4 and 2.
    const int64_t chunk = CeilDivide(range.size(), a);
    KORVEX_CHECK(chunk != 0);
    KORVEX_CHECK(a >= 1 && remaining % a == 0);
    const int64_t e = remaining / a;
    // An alternate end belongs to the whole loop and is not divided among the chunks.
    KORVEX_CHECK(!loop.alternate_end.has_value());
    for (int64_t j = 0; j < n; ++j) {
      // The part number is read as digits, one per merged loop, with the outermost the most
      // significant. With two counts of 2, part 2 takes chunk 1 of the outer loop (2 / 2) and
      // chunk 0 of the inner one (2 % 2).
      const int64_t k = (j % remaining) / e;
      const int32_t start = static_cast<int32_t>(range.first + k * chunk);
      const model::Interval part = model::IntervalIntersect(
          model::Interval{start, static_cast<int32_t>(start + chunk - 1)},
          range);
      Loop copy = loop;
      // The range counts iterations, so it is scaled back by the step: iterations 2 to 3 of a loop
      // with step 4 become [8, 16).
      copy.begin = loop.step * part.first;
      copy.end = loop.step * (part.last + 1);
      copy.ClearSlot(kMergedSlot);
      if (copy.Has(kFifoEntrySlot)) {
        // Entries start at 0 for the first part even when the loop does not: [4, 12) in two halves
        // gives entries 0 and 4.
        copy.SetIntAttribute(kFifoEntrySlot, part.first - range.first);
      }
      results[j].AddInnermostLoop(copy);
    }
    // What remains is the product of the counts on the loops further in.
    remaining = e;
  }
  return results;
}

}  // namespace korvex::tiles
