#include "loops/nests/dimension_extents.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "loops/nests/loop.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using model::Interval;

// What the extents read of one loop of the views: the loop as it is in the
// view of the dimension it walks, and whether it splits a double buffer in
// the views of the dimensions it does not walk. The rest of the loop (name,
// slots, attribute set) is what made copying the nest dear.
struct ViewLoop {
  // The dimension the loop walks, -1 for none of the four.
  int walks = -1;
  int32_t begin = 0;
  int32_t end = 0;
  int32_t step = 1;
  bool addressed = false;
  bool no_increment = false;
  // A double-buffer loop of several iterations, in the view of the dimension
  // it walks and in the other views.
  bool splits_double = false;
  bool splits_double_elsewhere = false;
  bool has_alternate_end = false;
  int32_t alternate_end = 0;
  // The source loop's triggers: a view changes an alternate end's value or
  // drops it, never its triggers.
  const std::vector<int32_t>* triggers = nullptr;

  int32_t Trip() const { return TripCount(begin, end, step); }
  bool AddressedIn(int dimension) const {
    return walks == dimension && addressed;
  }
  bool SplitsDoubleIn(int dimension) const {
    return walks == dimension ? splits_double : splits_double_elsewhere;
  }
};

using ViewLoops = absl::InlinedVector<ViewLoop, 16>;

ViewLoop FromLoop(const Loop& loop) {
  ViewLoop view;
  view.begin = loop.begin;
  view.end = loop.end;
  view.step = loop.step;
  view.addressed = loop.addressed;
  if (loop.alternate_end.has_value()) {
    view.has_alternate_end = true;
    view.alternate_end = loop.alternate_end->end;
    view.triggers = &loop.alternate_end->trigger_loops;
  }
  return view;
}

// The dimension of the four that the loop walks in tensor `slot`, or -1.
int WalkedDimension(const Loop& loop, int slot) {
  if (!loop.Has(slot)) return -1;
  const int32_t d = loop.GetTensorAttribute(slot).dimension;
  return d >= 0 && d < 4 ? d : -1;
}

// NestLoop::ScaleBy, NestLoop::DivideBy and Loop::NormalizedRange on the
// loop's record.
void ScaleBy(ViewLoop& loop, int32_t factor) {
  ScaleLoopRange(factor, loop.begin, loop.end, loop.step,
                 loop.has_alternate_end ? &loop.alternate_end : nullptr);
}

void DivideBy(ViewLoop& loop, int32_t divisor) {
  DivideLoopRange(divisor, loop.begin, loop.end, loop.step,
                  loop.has_alternate_end ? &loop.alternate_end : nullptr);
}

Interval NormalizedRange(const ViewLoop& loop) {
  int32_t first = loop.begin;
  int32_t last = loop.end;
  int32_t unit = loop.step;
  DivideLoopRange(loop.step, first, last, unit, nullptr);
  return Interval{first, last - 1};
}

void SetIndexRange(ViewLoop& loop, const Interval& range) {
  loop.begin = range.first * loop.step;
  loop.end = (range.last + 1) * loop.step;
}

// Maps a loop from its own index to the tensor index it walks.
void ApplyAttribute(ViewLoop& loop, const TensorAttribute& a) {
  ScaleBy(loop, a.multiplier);
  loop.begin += a.offset;
  loop.end += a.offset;
  if (loop.has_alternate_end) loop.alternate_end += a.offset;
  if (loop.step % a.divisor != 0) {
    KORVEX_CHECK(a.divisor % loop.step == 0);
    loop.step = a.divisor;
  }
  DivideBy(loop, a.divisor);
}

// Whether the loop of a view reaches no new address while it runs: a frozen
// tensor walk stops the loop from advancing.
bool NoIncrement(const Loop& loop, const TensorAttribute& a) {
  if (a.increment) return loop.Has(kNoIncrementSlot);
  KORVEX_CHECK(!loop.Has(kNoIncrementSlot));
  return true;
}

// Whether the loop of a view double-buffers: the parameters' double-buffer
// loop does so in the parameters' view only.
bool IsDouble(const Loop& loop, int slot) {
  if (!loop.Has(kParamDoubleSlot) || slot != kParamSlot) {
    return loop.Has(kDoubleSlot);
  }
  KORVEX_CHECK(!loop.Has(kDoubleSlot));
  return true;
}

// TensorTraversalLoops::ExtentFromLoop of the outermost loop in the view of
// each dimension, where only the loops walking it are addressed: one pass
// adds up all four.
std::array<Interval, 4> OuterExtents(const ViewLoops& view, int32_t base) {
  std::array<Interval, 4> extents;
  const int n = static_cast<int>(view.size());
  if (n == 0) {
    extents.fill(Interval{0, 0});
    return extents;
  }
  const int a = n - 1;
  std::array<int64_t, 4> lo{};
  std::array<int64_t, 4> hi{};
  // The width of one access, from the innermost loop that advances.
  std::array<bool, 4> has_width{};
  for (int i = 0; i <= a; ++i) {
    const ViewLoop& loop = view[i];
    const int d = loop.walks;
    if (d < 0 || !loop.addressed) continue;
    lo[d] += loop.begin;
    hi[d] += loop.begin;
    if (loop.no_increment) continue;
    if (!has_width[d]) {
      has_width[d] = true;
      hi[d] += loop.step - 1;
    }
    const int64_t span = int64_t{loop.step} * (loop.Trip() - 1);
    const std::vector<int32_t>* triggers =
        loop.has_alternate_end ? loop.triggers : nullptr;
    const bool inside =
        triggers != nullptr && !triggers->empty() && triggers->back() + i <= a;
    if (inside) {
      KORVEX_CHECK(loop.step >= 1);
      int64_t alt_span =
          int64_t{loop.step} *
          (TripCount(loop.begin, loop.alternate_end, loop.step) - 1);
      for (int32_t t_offset : *triggers) {
        const int index = i + t_offset;
        KORVEX_CHECK(index >= 0 && index < n);
        const ViewLoop& trigger = view[index];
        const int64_t candidate =
            trigger.AddressedIn(d) ? span - trigger.step : span;
        alt_span = std::max(alt_span, candidate);
      }
      hi[d] += alt_span;
    } else if (loop.step >= 1) {
      hi[d] += span;
    } else {
      lo[d] += span;
    }
  }
  for (int d = 0; d < 4; ++d) {
    KORVEX_CHECK(lo[d] <= hi[d]);
    extents[d] = Interval{static_cast<int32_t>(lo[d] + base),
                          static_cast<int32_t>(hi[d] + base)};
  }
  return extents;
}

// The double-buffer loop of a view: its first index, or the entry `fifo`
// holds of it, moved back by the fifo entry offset.
void CutDoubleLoop(const Loop& source, ViewLoop& loop) {
  loop.has_alternate_end = false;
  const Interval r = NormalizedRange(loop);
  const int32_t o =
      source.Has(kFifoEntrySlot) ? source.IntAttribute(kFifoEntrySlot) : 0;
  if (r.first == r.last) {
    const int32_t at = r.first - o + o % 2;
    SetIndexRange(loop, Interval{at, at});
  } else {
    SetIndexRange(loop, Interval{r.first - o, r.first - o + 1});
  }
}

}  // namespace

Interval OuterExtent(const TensorTraversalLoops& view) {
  if (view.size() == 0) return Interval{0, 0};
  return view.ExtentFromLoop(view.size() - 1);
}

std::array<Interval, 4> DimensionViewExtents(const TensorTraversalLoops& loops,
                                             int slot) {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  ViewLoops view;
  view.reserve(loops.loops.size());
  for (const Loop& loop : loops.loops) {
    ViewLoop& v = view.emplace_back(FromLoop(loop));
    v.walks = WalkedDimension(loop, slot);
    const bool is_double = IsDouble(loop, slot);
    // In the views of the other dimensions the loop addresses nothing; only
    // whether it splits a double buffer is read there.
    if (is_double) {
      ViewLoop elsewhere = v;
      CutDoubleLoop(loop, elsewhere);
      v.splits_double_elsewhere = elsewhere.Trip() > 1;
    }
    if (v.walks < 0) continue;
    const TensorAttribute& a = loop.GetTensorAttribute(slot);
    ApplyAttribute(v, a);
    v.no_increment = NoIncrement(loop, a);
    if (is_double) {
      CutDoubleLoop(loop, v);
      v.splits_double = v.Trip() > 1;
    } else if (v.no_increment) {
      v.has_alternate_end = false;
      v.end = v.begin + v.step;
    }
  }
  // An alternate end triggered by a double-buffer loop of several
  // iterations would end a half early; only the ends of walking loops are
  // read, each in the view of the dimension it walks.
  const int n = static_cast<int>(view.size());
  for (int i = 0; i < n; ++i) {
    ViewLoop& v = view[i];
    if (v.walks < 0 || !v.has_alternate_end) continue;
    for (int32_t t : *v.triggers) {
      const int j = i + t;
      if (j >= 0 && j < n && view[j].SplitsDoubleIn(v.walks)) {
        v.has_alternate_end = false;
        break;
      }
    }
  }
  return OuterExtents(view, loops.base);
}

std::array<Interval, 4> PerDimensionViewExtents(
    const TensorTraversalLoops& loops, int slot) {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  ViewLoops view;
  view.reserve(loops.loops.size());
  for (const Loop& loop : loops.loops) {
    ViewLoop& v = view.emplace_back(FromLoop(loop));
    v.walks = WalkedDimension(loop, slot);
    if (v.walks < 0) continue;
    KORVEX_CHECK(loop.addressed);
    const TensorAttribute& a = loop.GetTensorAttribute(slot);
    v.no_increment = NoIncrement(loop, a);
    if (IsDouble(loop, slot) && v.Trip() > 2) {
      // Two halves of the double buffer.
      const Interval r = NormalizedRange(v);
      v.has_alternate_end = false;
      SetIndexRange(
          v, model::IntervalIntersect(r, Interval{r.first, r.first + 1}));
    } else if (v.no_increment) {
      v.has_alternate_end = false;
      v.end = v.begin + v.step;
    }
    ApplyAttribute(v, a);
  }
  return OuterExtents(view, loops.base);
}

}  // namespace korvex::tiles
