/*
 * Edits a loop nest held as a vector with the innermost loop at index 0: inserting, removing,
 * reordering, splitting, merging and renumbering loops. A loop may carry an alternate end, which
 * replaces its normal end while its trigger loops are on their last iteration. Triggers are stored
 * as offsets outward from the loop that owns them, so changing the list between a loop and its
 * trigger means rewriting the offset. That is why split, merge, removal and adjusted insertion
 * share one rewriting helper and run it on the loops inside the edited position. Editing methods
 * return the object for chaining, while the const ones that return a nest build a new one.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "absl/numeric/bits.h"
#include "absl/strings/str_format.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

// The new offsets of one old trigger: at most two, kept inline because
// every trigger of every inner loop asks for them.
using Triggers = absl::InlinedVector<int32_t, 2>;

// Rebuilds the triggers of every loop inside `limit` with `map`, which
// returns the new offsets for one old offset of loop i.
template <typename Map>
void RewriteInnerTriggers(std::vector<Loop>& loops, int limit, Map map) {
  for (int i = 0; i < limit && i < static_cast<int>(loops.size()); ++i) {
    if (!loops[i].alternate_end.has_value()) continue;
    // The map may return no offset, one or two for an old one, so the list is built afresh instead
    // of edited in place. CanMergeIntoLoop binary-searches these lists and relies on them being in
    // ascending order.
    std::vector<int32_t> rebuilt;
    for (int32_t t : loops[i].alternate_end->trigger_loops) {
      for (int32_t n : map(i, t)) AddTrigger(rebuilt, n);
    }
    loops[i].alternate_end->trigger_loops = std::move(rebuilt);
  }
}

// The loop must have an alternate end. Used where the code can follow one trigger only; more than
// one is fatal.
int32_t SingleTrigger(const Loop& loop) {
  KORVEX_CHECK(loop.alternate_end->trigger_loops.size() == 1);
  return loop.alternate_end->trigger_loops[0];
}

// CanMergeLoops(a, a + 1) with `next` as loop a + 1.
bool CanMergeIntoLoop(const std::vector<Loop>& loops, int a, const Loop& next) {
  const Loop& la = loops[a];
  const Loop& lb = next;
  if (la.addressed != lb.addressed) return false;
  if (la.Has(kNoFlattenSlot) || lb.Has(kNoFlattenSlot)) return false;
  // b may only carry slots a carries, and both walk the same tensors the
  // same way. Whole masks first: most refused pairs stop there.
  const uint32_t mask_a = la.slot_mask();
  const uint32_t mask_b = lb.slot_mask();
  // The merged loop keeps a's slots and drops b's, so a slot that only b had would be lost.
  if ((mask_b & ~mask_a) != 0) return false;
  const uint32_t tensors = mask_a >> kFirstTensorSlot;
  if ((mask_b >> kFirstTensorSlot) != tensors) return false;
  // Visits the set bits from lowest to highest, clearing one per round: for 0b101 it compares
  // slots kFirstTensorSlot and kFirstTensorSlot + 2.
  for (uint32_t rest = tensors; rest != 0; rest &= rest - 1) {
    const int slot = kFirstTensorSlot + absl::countr_zero(rest);
    if (la.GetTensorAttribute(slot) != lb.GetTensorAttribute(slot)) {
      return false;
    }
  }
  // A short last run of a can only be absorbed when it depends on b alone: it then falls at the
  // very end of the merged range, where a smaller end expresses it.
  if (la.alternate_end.has_value()) {
    const std::vector<int32_t>& t = la.alternate_end->trigger_loops;
    if (t.size() != 1 || t[0] != 1) return false;
  }
  const int b = a + 1;
  for (int i = 0; i < a; ++i) {
    if (!loops[i].alternate_end.has_value()) continue;
    const std::vector<int32_t>& t = loops[i].alternate_end->trigger_loops;
    // The merged loop is on its last iteration exactly when a and b both are. A loop that watches
    // just one of them would change meaning, so it has to watch both or neither.
    const bool to_a = std::binary_search(t.begin(), t.end(), a - i);
    const bool to_b = std::binary_search(t.begin(), t.end(), b - i);
    if (to_a != to_b) return false;
  }
  // Without addressing the steps need not line up; only the iteration counts matter.
  if (!la.addressed) return true;
  // With fewer than two trips b's step is never taken, so its value is irrelevant.
  if (lb.Trip() < 2) return true;
  // b continues exactly where a's iterations end.
  return lb.step == la.step * la.Trip();
}

// Makes loops[a] the merge of itself and `next` as loop a + 1, in place:
// its step, addressing and slots stay, its name, range and alternate end
// become the pair's, and nothing else of it survives. Removing `next` is
// the caller's.
void MergeIntoLoop(std::vector<Loop>& loops, int a, const Loop& next) {
  Loop& la = loops[a];
  const Loop& lb = next;
  // Everything derived from the old range is computed before la is written, since the trip counts
  // depend on the fields replaced below.
  const int32_t begin = la.begin + lb.begin;
  const int32_t trip_a = la.Trip();
  // All but the last iteration of b run a in full, the last runs LastTrip(). With a of 4 trips,
  // step 1, LastTrip() 2, and b of 3 trips, the end is begin + 2 + 2 * 4 = begin + 10.
  const int32_t end =
      begin + (la.LastTrip() + (lb.Trip() - 1) * trip_a) * la.step;
  std::optional<AlternateEnd> alternate_end;
  if (lb.alternate_end.has_value()) {
    // The offset carries over unchanged: b's trigger sits at a + 1 + t now, and at a + t once b is
    // gone.
    const int32_t t = SingleTrigger(lb);
    alternate_end =
        AlternateEnd{begin + la.step * lb.AlternateTrip() * trip_a, {t}};
  }
  la.name.append(".").append(lb.name);
  la.begin = begin;
  la.end = end;
  la.attributes = AttributeSet();
  la.alternate_end = std::move(alternate_end);
  la.outermost_marker.reset();
  const int b = a + 1;
  // The offsets are written for the list without b. A loop that pointed at b also pointed at a, so
  // dropping b's offset keeps the dependency, and offsets beyond b shrink by one.
  RewriteInnerTriggers(loops, a, [a, b](int i, int32_t t) {
    if (t <= a - i) return Triggers{t};
    if (t == b - i) return Triggers{};
    return Triggers{t - 1};
  });
}

}  // namespace

TensorTraversalLoops& TensorTraversalLoops::AddLoop(const std::string& name,
                                                    int32_t begin, int32_t end,
                                                    int32_t step,
                                                    bool addressed) {
  KORVEX_CHECK(step != 0);
  // Moves the end to a whole number of steps from begin: 0 to 10 by 4 takes 3 trips and is stored
  // as ending at 12.
  const int32_t rounded = begin + step * TripCount(begin, end, step);
  loops.emplace_back(name, begin, rounded, step, addressed);
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::AddLoopForInterval(
    const std::string& name, const model::Interval& interval) {
  // The interval includes its last value while a loop's end is exclusive: 2 to 5 becomes begin 2,
  // end 6, four iterations.
  return AddLoop(name, interval.first, interval.last + 1, 1, true);
}

TensorTraversalLoops& TensorTraversalLoops::AppendLoop(const Loop& loop) {
  loops.push_back(loop);
  return *this;
}

// Existing loops all shift by one together, so the offsets between them stay valid.
TensorTraversalLoops& TensorTraversalLoops::AddInnermostLoop(const Loop& loop) {
  loops.insert(loops.begin(), loop);
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::InsertLoopInside(
    absl::string_view name, const Loop& loop) {
  const int d = FindLoop(name);
  loops.insert(loops.begin() + d, loop);
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::InsertLoopOutside(
    absl::string_view name, const Loop& loop, bool adjust) {
  const int d = FindLoop(name);
  if (adjust) {
    // Runs before the insertion, so positions are the old ones. With d = 1, loop 0's offset 2
    // reaches past the gap and becomes 3, while its offset 1 still names loop d.
    RewriteInnerTriggers(loops, d + 1, [d](int i, int32_t t) {
      return Triggers{i + t > d ? t + 1 : t};
    });
  }
  loops.insert(loops.begin() + d + 1, loop);
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::InsertNewLoopOutside(
    int index, int32_t begin, int32_t end, int32_t step,
    const std::string& suffix) {
  const Loop& at = At(index);
  // The loop's own triggers lie outside it and would each end up one position further away.
  KORVEX_CHECK(!at.alternate_end.has_value());
  Loop loop(at.name + suffix, begin, end, step, /*addressed=*/true);
  loops.insert(loops.begin() + index + 1, std::move(loop));
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::InsertNewLoopInside(
    int index, int32_t begin, int32_t end, int32_t step,
    const std::string& suffix) {
  Loop loop(At(index).name + suffix, begin, end, step, /*addressed=*/true);
  loops.insert(loops.begin() + index, std::move(loop));
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::AddUnitLoopOutside(
    int index, const std::string& suffix) {
  const Loop& at = At(index);
  KORVEX_CHECK(!at.alternate_end.has_value());
  // A step equal to the whole span gives exactly one iteration: step 2 with 5 trips yields 0 to 10
  // by 10.
  const int32_t span = at.step * at.Trip();
  Loop loop(at.name + suffix, 0, span, span, /*addressed=*/false);
  const int position = FindLoop(at.name) + 1;
  loops.insert(loops.begin() + position, std::move(loop));
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::RemoveLoop(int a) {
  // Called for its range check alone, before anything is changed.
  At(a);
  RewriteInnerTriggers(loops, a, [this, a](int i, int32_t t) {
    // An alternate end that depends on the removed loop cannot survive.
    if (i + t == a) Fatal(loops[i].ToString());
    return Triggers{i + t > a ? t - 1 : t};
  });
  loops.erase(loops.begin() + a);
  return *this;
}

TensorTraversalLoops TensorTraversalLoops::RemoveTrivialLoops(
    bool allow_attributed) const {
  TensorTraversalLoops copy = *this;
  // At least one loop is kept, even if it is trivial too. The scan restarts after each removal
  // because the indices have moved.
  while (copy.size() >= 2) {
    std::optional<int> found;
    for (int i = 0; i < copy.size(); ++i) {
      const Loop& loop = copy.loops[i];
      // An addressed loop with a nonzero begin still shifts the address on its single trip, so it
      // is not trivial.
      if ((!loop.HasAttributes() || allow_attributed) &&
          (loop.begin == 0 || !loop.addressed) && loop.Trip() == 1 &&
          !loop.alternate_end.has_value()) {
        found = i;
        break;
      }
    }
    if (!found.has_value()) break;
    copy.RemoveLoop(copy.FindLoop(copy.loops[*found].name));
  }
  return copy;
}

TensorTraversalLoops& TensorTraversalLoops::DropDanglingAlternateEnds() {
  for (int i = 0; i < size(); ++i) {
    Loop& loop = loops[i];
    if (!loop.alternate_end.has_value()) continue;
    for (int32_t t : loop.alternate_end->trigger_loops) {
      // One trigger outside the nest is enough to discard the whole alternate end. The reset
      // destroys the list being iterated, so the break must follow at once.
      if (i + t < 0 || i + t >= size()) {
        loop.alternate_end.reset();
        break;
      }
    }
  }
  return *this;
}

// Both bounds are inclusive. Trigger offsets are copied as they are and may point past the new
// outermost loop; DropDanglingAlternateEnds clears such cases.
TensorTraversalLoops TensorTraversalLoops::SubRange(int first, int last) const {
  KORVEX_CHECK(0 <= first && first <= last && last < size());
  TensorTraversalLoops result;
  result.base = base;
  result.loops.assign(loops.begin() + first, loops.begin() + last + 1);
  return result;
}

TensorTraversalLoops TensorTraversalLoops::DividedBy(int32_t factor) const {
  KORVEX_CHECK(factor >= 1);
  TensorTraversalLoops copy = *this;
  for (Loop& loop : copy.loops) {
    if (loop.addressed) loop.DivideBy(factor);
  }
  // The base has to divide without remainder, as integer division would otherwise silently move
  // the start address.
  KORVEX_CHECK(copy.base % factor == 0);
  copy.base /= factor;
  return copy;
}

TensorTraversalLoops TensorTraversalLoops::ScaledBy(int32_t factor) const {
  TensorTraversalLoops copy = *this;
  for (Loop& loop : copy.loops) {
    if (loop.addressed) loop.ScaleBy(factor);
  }
  copy.base *= factor;
  return copy;
}

TensorTraversalLoops& TensorTraversalLoops::MoveBeginsToBase() {
  for (Loop& loop : loops) {
    // Both ends shift before begin is zeroed, which leaves the trip counts as they were: 3 to 11
    // becomes 0 to 8, and an addressed loop adds 3 to the base.
    loop.end -= loop.begin;
    if (loop.alternate_end.has_value()) loop.alternate_end->end -= loop.begin;
    if (loop.addressed) base += loop.begin;
    loop.begin = 0;
  }
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::ToCountingLoop(int index) {
  Loop& loop = At(index);
  // Both trip counts are taken before the range is overwritten. A loop from 4 to 12 by 2 with
  // alternate end 8 has 4 and 2 trips, so it becomes 0 to 4 by 1 with alternate end 2.
  const int32_t trip = loop.Trip();
  if (loop.alternate_end.has_value()) {
    const int32_t alternate = loop.AlternateTrip();
    KORVEX_CHECK(alternate <= trip);
    // An alternate end that gives the same count changes nothing, and keeping it would only hinder
    // later merges.
    if (alternate == trip) {
      loop.alternate_end.reset();
    } else {
      loop.alternate_end->end = alternate;
    }
  }
  loop.addressed = false;
  loop.begin = 0;
  loop.end = trip;
  loop.step = 1;
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::ToCountingLoopsOutside(
    absl::string_view name) {
  for (int i = FindLoop(name) + 1; i < size(); ++i) ToCountingLoop(i);
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::ToCountingLoops() {
  for (int i = 0; i < size(); ++i) ToCountingLoop(i);
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::ClearAttributes() {
  for (Loop& loop : loops) loop.ClearAttributes();
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::ClearTensorAttributes() {
  for (Loop& loop : loops) loop.ClearTensorAttributes();
  return *this;
}

// Takes the names innermost first, each loop exactly once. Loops with an alternate end must have a
// single trigger, which has to stay outside them in the new order.
TensorTraversalLoops& TensorTraversalLoops::ReorderLoops(
    const std::vector<std::string>& names) {
  KORVEX_CHECK(static_cast<int>(names.size()) == size());
  absl::flat_hash_set<std::string> seen;
  for (const std::string& name : names) KORVEX_CHECK(seen.insert(name).second);
  // Alternate ends are remembered by name: the loop and its trigger.
  absl::flat_hash_map<std::string, std::string> trigger_of;
  for (int i = 0; i < size(); ++i) {
    if (!loops[i].alternate_end.has_value()) continue;
    trigger_of[loops[i].name] = At(i + SingleTrigger(loops[i])).name;
  }
  std::vector<Loop> reordered;
  reordered.reserve(loops.size());
  // Copies rather than moves, because FindLoop still searches the names in the old list.
  for (const std::string& name : names)
    reordered.push_back(loops[FindLoop(name)]);
  loops = std::move(reordered);
  for (int i = 0; i < size(); ++i) {
    if (!loops[i].alternate_end.has_value()) continue;
    const std::string& outer = trigger_of.at(loops[i].name);
    const int g = FindLoop(outer);
    if (g <= i) {
      Fatal(absl::StrFormat(
          "Invalid order for loop with alternate_end: %s, outer loop: %s",
          loops[i].name, outer));
    }
    loops[i].alternate_end->trigger_loops = {g - i};
  }
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::SplitLoop(int a, int32_t f,
                                                      const std::string& suffix,
                                                      bool keep_single) {
  KORVEX_CHECK(f >= 1);
  // Read in place: only the loops inside `a` change before `a` itself is
  // replaced, and its name lives on in the inner half.
  const Loop& l = At(a);
  const int32_t s = l.step;
  KORVEX_CHECK(l.begin % s == 0);
  const int32_t outer_step = f * s;
  const int32_t outer_trip = TripCount(l.begin, l.end, outer_step);
  // With keep_single a loop that fits in one outer iteration stays whole; otherwise an outer loop
  // of one trip is made.
  if (outer_trip == 1 && keep_single) return *this;
  KORVEX_CHECK(outer_trip >= 1);

  // The outer half carries the begin and the inner half starts at zero, so their sum walks the
  // original values. For 0 to 10 by 1 and f = 4 this gives 0 to 12 by 4 around 0 to 4 by 1.
  Loop outer(l.name + suffix, l.begin, l.begin + outer_step * outer_trip,
             outer_step, l.addressed);
  Loop inner(l.name, 0, outer_step, s, l.addressed);

  if (l.alternate_end.has_value()) {
    const int32_t e = l.alternate_end->end;
    const std::vector<int32_t>& triggers = l.alternate_end->trigger_loops;
    // Say l runs 0 to 12 by 1 with alternate end 6, and f = 4. The outer half gets alternate end
    // 8, two trips, and the inner half gets 6 % 4 = 2 for the second of them, making 4 + 2 = 6
    // iterations.
    const int32_t j = static_cast<int32_t>(RoundUp(e, outer_step));
    if (j != outer.end) outer.alternate_end = AlternateEnd{j, triggers};
    if (e % outer_step != 0) {
      // The inner half can hold one alternate end, so a shortened normal end cannot be combined
      // with this one.
      KORVEX_CHECK(l.end == outer.end);
      AlternateEnd inner_end{e % outer_step, {}};
      // Seen from the inner half the old triggers are one further out, past the new outer half.
      // Offset 1 is that outer half, whose last iteration alone is cut short.
      for (int32_t t : triggers) AddTrigger(inner_end.trigger_loops, t + 1);
      if (outer_trip > 1) AddTrigger(inner_end.trigger_loops, 1);
      inner.alternate_end = std::move(inner_end);
    }
  }
  if (l.end != outer.end) {
    // The length of the last outer iteration.
    const int32_t r = l.end - (outer.end - outer_step);
    if (outer_trip == 1) {
      inner.end = r;
    } else {
      KORVEX_CHECK(1 <= r && r < outer_step);
      KORVEX_CHECK(!inner.alternate_end.has_value());
      inner.alternate_end = AlternateEnd{r, {1}};
    }
  }
  RewriteInnerTriggers(loops, a, [a](int i, int32_t t) {
    if (i + t < a) return Triggers{t};
    // The loop now depends on both halves.
    if (i + t == a) return Triggers{t, t + 1};
    return Triggers{t + 1};
  });

  // The outer half gets just the tensor slots, which CanMergeIntoLoop requires to match on both
  // halves.
  inner.CopySlotsFrom(l);
  outer.CopyTensorSlotsFrom(l);
  if (l.Has(kMergedSlot)) {
    // m merged nests each own P consecutive iterations of the loop.
    const int32_t m = l.IntAttribute(kMergedSlot);
    const int32_t k = l.Trip();
    KORVEX_CHECK(m >= 1 && k % m == 0);
    const int32_t p = k / m;
    inner.ClearSlot(kMergedSlot);
    // Nests smaller than one inner run are shared between the halves. With 12 iterations, m = 6
    // and f = 4, p is 2: the inner half covers q = 2 nests and the outer half 3.
    if (p < f) {
      KORVEX_CHECK(p >= 1 && f % p == 0);
      const int32_t q = f / p;
      KORVEX_CHECK(m % q == 0);
      if (q > 1) inner.SetIntAttribute(kMergedSlot, q);
      if (m / q > 1) outer.SetIntAttribute(kMergedSlot, m / q);
    } else {
      // Here a nest spans whole outer iterations, so the outer half takes the full count.
      KORVEX_CHECK(p % f == 0);
      if (m > 1) outer.SetIntAttribute(kMergedSlot, m);
    }
  }
  // This overwrites what l refers to, so all reads of the old loop come first. The name is the
  // same in the inner half, which keeps the lookup below valid.
  loops[a] = std::move(inner);
  loops.insert(loops.begin() + FindLoop(l.name) + 1, std::move(outer));
  return *this;
}

bool TensorTraversalLoops::CanMergeLoops(int a, int b) const {
  if (b != a + 1) return false;
  At(a);  // Out of range is fatal, a's before b's.
  return CanMergeIntoLoop(loops, a, At(b));
}

TensorTraversalLoops& TensorTraversalLoops::MergeLoops(int a, int b) {
  KORVEX_CHECK(CanMergeLoops(a, b));
  // b must still be in the list here, since its fields are read; the offsets are already written
  // for the list after the erase.
  MergeIntoLoop(loops, a, loops[b]);
  loops.erase(loops.begin() + b);
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::MergeLoopsOutward(
    int start, absl::FunctionRef<bool(const Loop&, const Loop&)> allow) {
  // loops[0..w] are done or, the last, growing; loops[r..] are still to
  // come; those between have been merged away. Every index and trigger
  // offset is one of the list without that gap, so each pair is judged and
  // merged as MergeLoops would see it.
  int w = start;
  int r = start + 1;
  const int n = size();
  while (r < n) {
    const Loop& inner = At(w);
    const Loop& outer = loops[r];
    // `allow` is asked only about pairs that can merge, and sees the inner loop as grown so far.
    if (CanMergeIntoLoop(loops, w, outer) && allow(inner, outer)) {
      // w stays put, so the merged loop is tried against the next one outward.
      MergeIntoLoop(loops, w, outer);
    } else if (++w != r) {
      loops[w] = std::move(loops[r]);
    }
    ++r;
  }
  if (w + 1 < r) loops.erase(loops.begin() + w + 1, loops.end());
  return *this;
}

TensorTraversalLoops& TensorTraversalLoops::MergeOuterLoops(int start) {
  int i = start;
  while (i < size() - 1) {
    // An offset of 2 or more from loop i - 1 reaches beyond loop i, so it does not watch loop i
    // and merging i with its trigger would be refused.
    if (i > 0 && loops[i - 1].alternate_end.has_value() &&
        SingleTrigger(loops[i - 1]) >= 2) {
      ++i;
      continue;
    }
    const Loop& inner = loops[i];
    const Loop& outer = loops[i + 1];
    const bool candidate =
        AttributesEqual(inner, outer) && inner.addressed == outer.addressed &&
        (!inner.addressed || outer.step == inner.step * inner.Trip() ||
         outer.Trip() == 1);
    // A pair that passes the quick test but not the full precondition (a
    // "no_flatten" loop, an alternate end on one of the two) stays apart.
    if (candidate && CanMergeLoops(i, i + 1)) {
      MergeLoops(i, i + 1);
      continue;
    }
    ++i;
  }
  return *this;
}

TensorTraversalLoops& PadAndSplitLoop(TensorTraversalLoops& loops, int index,
                                      int32_t factor,
                                      const std::string& suffix) {
  KORVEX_CHECK(factor >= 1);
  Loop& loop = loops.At(index);
  // Widened to 64 bits so that neither the product nor the rounding overflows before the cast
  // back.
  const int64_t unit = int64_t{factor} * loop.step;
  // Pads relative to begin, adding iterations: 0 to 10 by 1 with factor 4 becomes 0 to 12, which
  // splits into 3 full inner runs.
  loop.end = static_cast<int32_t>(
      loop.begin + RoundUp(int64_t{loop.end} - loop.begin, unit));
  KORVEX_CHECK(loop.Trip() % factor == 0);
  if (loop.alternate_end.has_value()) {
    loop.alternate_end->end = static_cast<int32_t>(
        loop.begin +
        RoundUp(int64_t{loop.alternate_end->end} - loop.begin, unit));
    KORVEX_CHECK(loop.AlternateTrip() % factor == 0);
  }
  return loops.SplitLoop(index, factor, suffix, /*keep_single=*/false);
}

// Never pads: the trip count, and the alternate one if present, must already be multiples of
// factor. 12 trips with factor 4 pass, 10 are fatal.
TensorTraversalLoops& SplitLoopExactly(TensorTraversalLoops& loops, int index,
                                       int32_t factor,
                                       const std::string& suffix) {
  KORVEX_CHECK(factor >= 1);
  const Loop& loop = loops.At(index);
  KORVEX_CHECK(loop.Trip() % factor == 0);
  if (loop.alternate_end.has_value()) {
    KORVEX_CHECK(loop.AlternateTrip() % factor == 0);
  }
  return loops.SplitLoop(index, factor, suffix, /*keep_single=*/false);
}

}  // namespace korvex::tiles
