/*
 * Does the arithmetic of closed int32 intervals and of index ranges, which are valid and padding
 * segments that follow one another without gaps, the whole pattern repeated multiplier times.
 * Repeats are not stored: their indices are those of the segments plus a multiple of RangeSpan, so
 * the end of a range comes from RangeSize and not from its last segment. Intersection, hull and
 * subtraction reduce ranges to their hulls and therefore refuse padding. Edits such as appending
 * and dropping need multiplier 1, and RangeUnroll brings a repeated range into that form. Sizes
 * are computed in 64 bits and narrowed when stored as indices.
 */
#include "model/shapes/index_range.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::model {
namespace {

// Runs from the first index to the end of the last repeat, padding included: v[4:7] with
// multiplier 2 has size 8, so its hull is [4:11].
Interval HullOf(const IndexRange& range) {
  if (range.segments.empty()) return kEmptyInterval;
  const int32_t first = range.segments.front().first;
  return Interval{first, static_cast<int32_t>(first + RangeSize(range) - 1)};
}

// An empty interval becomes a range without segments, not one with an empty segment.
IndexRange SingleValidRange(const Interval& interval) {
  IndexRange range;
  if (!interval.empty()) {
    range.segments.push_back(
        IndexSegment{false, interval.first, interval.last});
  }
  return range;
}

// Guards the operations that work on hulls alone: they return one valid segment, which would turn
// padding into valid elements.
void CheckNoPadding(const IndexRange& range) {
  KORVEX_CHECK(!RangeHasPadding(range));
}

void CheckNonEmptySegment(const IndexSegment& segment) {
  KORVEX_CHECK(segment.first <= segment.last);
}

}  // namespace

int64_t Interval::size() const {
  // Widened before subtracting, as an interval over the whole int32 range has more elements than
  // int32_t can hold.
  return empty() ? 0 : int64_t{last} - first + 1;
}

// Empty intervals are equal whatever their bounds, so the crossed bounds IntervalIntersect can
// return still equal kEmptyInterval.
bool operator==(const Interval& a, const Interval& b) {
  if (a.empty() && b.empty()) return true;
  return a.first == b.first && a.last == b.last;
}

// Compares the representation, not the elements: {v4}x2 and {v8} can cover the same indices and
// are still unequal.
bool operator==(const IndexRange& a, const IndexRange& b) {
  if (a.segments.size() != b.segments.size()) return false;
  for (size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].padding != b.segments[i].padding) return false;
    if (a.segments[i].interval() != b.segments[i].interval()) return false;
  }
  return a.multiplier == b.multiplier;
}

// Both ends are inclusive: [0:4] and [4:9] overlap, [0:4] and [5:9] do not.
bool IntervalOverlaps(const Interval& a, const Interval& b) {
  return !a.empty() && !b.empty() && a.first <= b.last && b.first <= a.last;
}

bool IntervalContains(const Interval& outer, const Interval& inner) {
  // Tested before outer, so that an empty interval is contained even in another empty one.
  if (inner.empty()) return true;
  if (outer.empty()) return false;
  return outer.first <= inner.first && inner.last <= outer.last;
}

// Disjoint inputs give crossed bounds, [0:3] and [6:9] giving [6:3], so callers have to ask
// empty() before using the ends.
Interval IntervalIntersect(const Interval& a, const Interval& b) {
  if (a.empty() || b.empty()) return kEmptyInterval;
  return Interval{std::max(a.first, b.first), std::min(a.last, b.last)};
}

Interval IntervalHull(const Interval& a, const Interval& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Interval{std::min(a.first, b.first), std::max(a.last, b.last)};
}

// The parts of a below and above b: [0:7] without [4:5] gives [0:3] and [6:7]. A part that does
// not exist is kEmptyInterval.
std::pair<Interval, Interval> IntervalSubtract(const Interval& a,
                                               const Interval& b) {
  if (b.empty()) return {a, kEmptyInterval};
  Interval before = kEmptyInterval;
  Interval after = kEmptyInterval;
  if (!a.empty() && a.first < b.first) {
    // The minimum matters when b lies wholly above a: [0:3] without [6:9] stays [0:3] and does not
    // run on to 5.
    before = Interval{a.first, std::min(a.last, b.first - 1)};
  }
  if (!a.empty() && b.last < a.last) {
    after = Interval{std::max(a.first, b.last + 1), a.last};
  }
  return {before, after};
}

// Disjoint inputs come back in argument order, which need not be ascending. Two empty inputs give
// a list with one empty interval.
std::vector<Interval> IntervalUnion(const Interval& a, const Interval& b) {
  if (a.empty()) return {b};
  if (b.empty()) return {a};
  // Neighbours such as [0:3] and [4:7] join without sharing an element. The sums are 64-bit
  // because last may be the largest int32_t.
  const bool touch =
      int64_t{a.last} + 1 == b.first || int64_t{b.last} + 1 == a.first;
  if (IntervalOverlaps(a, b) || touch) return {IntervalHull(a, b)};
  return {a, b};
}

// Returns exactly n windows. The share per window is rounded up, then rounded up again to the
// alignment: [0:9] with n 4 and alignment 4 has share 3 and length 4, giving [0:3], [4:7], [8:9]
// and an empty window. Starts are multiples of the alignment counted from interval.first, not from
// index 0.
std::vector<Interval> SplitIntervalAligned(const Interval& interval, int32_t n,
                                           int32_t alignment) {
  KORVEX_CHECK(n >= 1 && alignment >= 1);
  const int64_t size = interval.size();
  // A zero length would leave every window empty.
  KORVEX_CHECK(size > 0);
  const int64_t chunk = (size + n - 1) / n;
  const int64_t length = (chunk + alignment - 1) / alignment * alignment;
  std::vector<Interval> windows;
  windows.reserve(n);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t first = interval.first + i * length;
    const int64_t last = std::min<int64_t>(first + length - 1, interval.last);
    // Rounding up can use up the interval before the last window; the windows left over are empty.
    windows.push_back(first > interval.last
                          ? kEmptyInterval
                          : Interval{static_cast<int32_t>(first),
                                     static_cast<int32_t>(last)});
  }
  return windows;
}

std::string IntervalToString(const Interval& interval) {
  return absl::StrFormat("[%d:%d]", interval.first, interval.last);
}

std::string IndexSegmentToString(const IndexSegment& segment) {
  return absl::StrCat(segment.padding ? "p" : "v",
                      IntervalToString(segment.interval()));
}

namespace {

// The long form prints each segment's bounds, the short form its length. The multiplier shows only
// above 1, as in {v4p2}x3.
std::string RangeText(const IndexRange& range, bool short_form) {
  std::string text = "{";
  for (const IndexSegment& segment : range.segments) {
    if (short_form) {
      absl::StrAppend(&text, segment.padding ? "p" : "v", segment.size());
    } else {
      absl::StrAppend(&text, IndexSegmentToString(segment));
    }
  }
  absl::StrAppend(&text, "}");
  if (range.multiplier > 1) absl::StrAppend(&text, "x", range.multiplier);
  return text;
}

}  // namespace

std::string IndexRangeToString(const IndexRange& range) {
  return RangeText(range, /*short_form=*/false);
}

std::string IndexRangeToShortString(const IndexRange& range) {
  return RangeText(range, /*short_form=*/true);
}

// Length of one repeat. Reading it off the outer ends works because segments leave no gaps.
int64_t RangeSpan(const IndexRange& range) {
  if (range.segments.empty()) return 0;
  return int64_t{range.segments.back().last} - range.segments.front().first + 1;
}

int64_t RangeSize(const IndexRange& range) {
  if (range.segments.empty()) return 0;
  return RangeSpan(range) * range.multiplier;
}

int32_t RangeFirst(const IndexRange& range) {
  KORVEX_CHECK(!range.segments.empty());
  return range.segments.front().first;
}

// The end of the last repeat, not of the last stored segment: {v[0:3]p[4:5]}x2 ends at 11.
int32_t RangeLast(const IndexRange& range) {
  KORVEX_CHECK(!range.segments.empty());
  return static_cast<int32_t>(RangeFirst(range) + RangeSize(range) - 1);
}

int64_t RangeValidSize(const IndexRange& range) {
  int64_t valid = 0;
  for (const IndexSegment& segment : range.segments) {
    if (!segment.padding) valid += segment.size();
  }
  return valid * range.multiplier;
}

int64_t RangePaddingSize(const IndexRange& range) {
  int64_t padding = 0;
  for (const IndexSegment& segment : range.segments) {
    if (segment.padding) padding += segment.size();
  }
  return padding * range.multiplier;
}

bool RangeHasPadding(const IndexRange& range) {
  return std::any_of(range.segments.begin(), range.segments.end(),
                     [](const IndexSegment& s) { return s.padding; });
}

bool RangeFrontIsPadding(const IndexRange& range) {
  return !range.segments.empty() && range.segments.front().padding;
}

// Padding at the ends does not count, so it is stripped from a copy before looking for more. A
// multiplier above 1 counts as fragmented even without padding, and returning early keeps repeated
// ranges away from the strip functions, which check for multiplier 1.
bool RangeIsFragmented(const IndexRange& range) {
  if (range.multiplier > 1) return true;
  IndexRange copy = range;
  RangeStripLeadingPadding(&copy);
  RangeStripTrailingPadding(&copy);
  return RangeHasPadding(copy);
}

// Index of the valid element number n, counted from 0. In {v[0:3]p[4:5]}x2 with n 5, the first
// repeat uses up 4, and the remaining 1 lands in the second at 6 + 0 + 1 = 7.
int32_t RangeValidIndex(const IndexRange& range, int64_t n) {
  KORVEX_CHECK(n >= 0);
  KORVEX_CHECK(n < RangeValidSize(range));
  const int64_t span = RangeSpan(range);
  for (int64_t r = 0; r < range.multiplier; ++r) {
    for (const IndexSegment& segment : range.segments) {
      if (segment.padding) continue;
      CheckNonEmptySegment(segment);
      if (n < segment.size()) {
        return static_cast<int32_t>(r * span + segment.first + n);
      }
      n -= segment.size();
    }
  }
  Fatal("valid index beyond the range");
}

// Counts valid elements among the first n positions, which start at 0 whatever the first index is.
// For {v4p2}x2 and n 7, the first repeat gives 4 and position 6 one more, so 5. An n past the size
// ends in Fatal.
int64_t RangeValidCountBefore(const IndexRange& range, int64_t n) {
  int64_t position = 0;
  int64_t sum = 0;
  for (int64_t r = 0; r < range.multiplier; ++r) {
    for (const IndexSegment& segment : range.segments) {
      if (!segment.padding) {
        sum += std::max<int64_t>(0, std::min(n - position, segment.size()));
      }
      position += segment.size();
      if (position >= n) return sum;
    }
  }
  Fatal("valid count beyond the range");
}

// Inverse of RangeValidCountBefore: the lowest and highest position with exactly n valid elements
// before it. They differ where padding follows those elements: in {v4p2v2}, n 4 gives [4:6] and n
// 5 gives [7:7].
Interval RangePositionsOfValidCount(const IndexRange& range, int64_t n) {
  KORVEX_CHECK(n >= 0);
  KORVEX_CHECK(n <= RangeValidSize(range));
  // d counts the positions passed so far, c the valid elements among them.
  int64_t d = 0;
  int64_t c = 0;
  for (int64_t r = 0; r < range.multiplier; ++r) {
    for (const IndexSegment& segment : range.segments) {
      const int64_t s = segment.size();
      if (segment.padding) {
        if (c >= n) {
          return Interval{static_cast<int32_t>(d), static_cast<int32_t>(d + s)};
        }
      } else {
        if (n < c + s) {
          const auto p = static_cast<int32_t>(d + n - c);
          return Interval{p, p};
        }
        c += s;
      }
      d += s;
    }
  }
  // Reached when n is the full valid count and no padding segment follows.
  const auto size = static_cast<int32_t>(RangeSize(range));
  return Interval{size, size};
}

// True for a valid index and for one past the last valid element; leading and inner padding give
// false. In {v[0:3]p[4:5]v[6:7]}, index 4 gives false and 9 gives true. Without valid segments
// each index gives true.
bool RangeIsValidOrTrailing(const IndexRange& range, int32_t index) {
  if (range.multiplier <= 0) return true;
  const int64_t span = RangeSpan(range);
  for (int64_t r = 0; r < range.multiplier; ++r) {
    for (const IndexSegment& segment : range.segments) {
      if (segment.padding) continue;
      CheckNonEmptySegment(segment);
      const int64_t first = segment.first + r * span;
      const int64_t last = segment.last + r * span;
      // Segments ascend, so an index below this one that was not accepted earlier cannot be valid.
      if (index < first) return false;
      if (index <= last) return true;
    }
  }
  return true;
}

// Writes out the repeats. Segments that meet at a seam are not joined: {v4}x2 gives v[0:3] and
// v[4:7].
std::vector<IndexSegment> RangeUnrolledSegments(const IndexRange& range) {
  std::vector<IndexSegment> unrolled;
  const int64_t span = RangeSpan(range);
  for (int64_t r = 0; r < range.multiplier; ++r) {
    for (const IndexSegment& segment : range.segments) {
      CheckNonEmptySegment(segment);
      const auto shift = static_cast<int32_t>(r * span);
      unrolled.push_back(IndexSegment{segment.padding, segment.first + shift,
                                      segment.last + shift});
    }
  }
  return unrolled;
}

std::vector<int32_t> RangeValidIndices(const IndexRange& range) {
  std::vector<int32_t> indices;
  indices.reserve(std::max<int64_t>(0, RangeValidSize(range)));
  for (const IndexSegment& segment : RangeUnrolledSegments(range)) {
    if (segment.padding) continue;
    // A 64-bit counter, as an int32_t one would overflow after a segment ending at the largest
    // int32_t.
    for (int64_t i = segment.first; i <= segment.last; ++i) {
      indices.push_back(static_cast<int32_t>(i));
    }
  }
  return indices;
}

std::vector<Interval> RangeValidIntervals(const IndexRange& range) {
  std::vector<Interval> intervals;
  for (const IndexSegment& segment : RangeUnrolledSegments(range)) {
    if (!segment.padding) intervals.push_back(segment.interval());
  }
  return intervals;
}

Interval RangeHullInterval(const IndexRange& range) { return HullOf(range); }

// Compares hulls only, so padding within a counts as covering b.
bool RangeContains(const IndexRange& a, const IndexRange& b) {
  return IntervalContains(HullOf(a), HullOf(b));
}

// First index and size are both multiples of n, hence the end boundary too. [8:15] is aligned to
// 8; [4:11] is not, although its size is 8.
bool RangeIsAlignedTo(const IndexRange& range, int32_t n) {
  KORVEX_CHECK(!range.segments.empty() && RangeSize(range) > 0);
  if (RangeFirst(range) % n != 0) return false;
  return RangeSize(range) % n == 0;
}

// Without padding a range holds the same indices as its hull, repeats included, so interval
// arithmetic is enough. Disjoint ranges give one without segments.
IndexRange RangeIntersect(const IndexRange& a, const IndexRange& b) {
  CheckNoPadding(a);
  CheckNoPadding(b);
  return SingleValidRange(IntervalIntersect(HullOf(a), HullOf(b)));
}

// Fills the gap between disjoint ranges: [0:3] and [8:11] give [0:11].
IndexRange RangeHull(const IndexRange& a, const IndexRange& b) {
  CheckNoPadding(a);
  CheckNoPadding(b);
  return SingleValidRange(IntervalHull(HullOf(a), HullOf(b)));
}

std::pair<IndexRange, IndexRange> RangeSubtract(const IndexRange& a,
                                                const IndexRange& b) {
  CheckNoPadding(a);
  CheckNoPadding(b);
  const auto [before, after] = IntervalSubtract(HullOf(a), HullOf(b));
  return {SingleValidRange(before), SingleValidRange(after)};
}

IndexRange DenseRange(int64_t n) {
  IndexRange range;
  RangeAppend(&range, /*padding=*/false, n);
  return range;
}

// Keeps kinds alternating: the last segment grows if it is of the same kind, otherwise a new one
// follows. A range without segments starts at index 0.
IndexRange& RangeAppend(IndexRange* range, bool padding, int64_t count) {
  KORVEX_CHECK(count >= 0);
  if (count == 0) return *range;
  // In a repeated range the new elements would recur in each repeat. A zero count has returned
  // above and is accepted there too.
  KORVEX_CHECK(range->multiplier == 1);
  auto& segments = range->segments;
  if (segments.empty()) {
    segments.push_back(
        IndexSegment{padding, 0, static_cast<int32_t>(count - 1)});
  } else if (segments.back().padding == padding) {
    segments.back().last += static_cast<int32_t>(count);
  } else {
    const int32_t start = segments.back().last + 1;
    segments.push_back(
        IndexSegment{padding, start, static_cast<int32_t>(start + count - 1)});
  }
  return *range;
}

// Grows downwards and leaves existing indices alone, so the first index can become negative: two
// padding elements before v[0:3] become p[-2:-1].
IndexRange& RangePrepend(IndexRange* range, bool padding, int64_t count) {
  if (count == 0) return *range;
  KORVEX_CHECK(range->multiplier == 1);
  auto& segments = range->segments;
  if (segments.empty()) return RangeAppend(range, padding, count);
  if (segments.front().padding == padding) {
    segments.front().first -= static_cast<int32_t>(count);
  } else {
    const int32_t end = segments.front().first - 1;
    segments.insert(
        segments.begin(),
        IndexSegment{padding, static_cast<int32_t>(end - count + 1), end});
  }
  return *range;
}

// Takes over kinds and lengths only; the indices continue this range, whatever they were in the
// other.
IndexRange& RangeAppendRange(IndexRange* range, const IndexRange& other) {
  KORVEX_CHECK(other.multiplier == 1);
  for (const IndexSegment& segment : other.segments) {
    RangeAppend(range, segment.padding, segment.size());
  }
  return *range;
}

// Unlike RangeAppend, keeps the segment's own indices, so it has to start right after the range
// and be of the other kind. The first segment may start anywhere.
IndexRange& RangeAppendSegment(IndexRange* range, const IndexSegment& segment) {
  KORVEX_CHECK(range->multiplier == 1);
  if (!range->segments.empty()) {
    KORVEX_CHECK(int64_t{segment.first} == int64_t{RangeLast(*range)} + 1);
    KORVEX_CHECK(segment.padding != range->segments.back().padding);
  }
  range->segments.push_back(segment);
  return *range;
}

// Removes n elements, padding included, without renumbering the rest: {v[0:3]p[4:5]v[6:7]} without
// 5 is {p[5:5]v[6:7]}. An n at or above the size leaves no segments.
IndexRange& RangeDropFront(IndexRange* range, int64_t n) {
  KORVEX_CHECK(range->multiplier == 1);
  auto& segments = range->segments;
  while (n > 0 && !segments.empty()) {
    const int64_t s = segments.front().size();
    if (n < s) {
      segments.front().first += static_cast<int32_t>(n);
      break;
    }
    segments.erase(segments.begin());
    n -= s;
  }
  return *range;
}

IndexRange& RangeDropBack(IndexRange* range, int64_t n) {
  KORVEX_CHECK(range->multiplier == 1);
  auto& segments = range->segments;
  while (n > 0 && !segments.empty()) {
    const int64_t s = segments.back().size();
    if (n < s) {
      segments.back().last -= static_cast<int32_t>(n);
      break;
    }
    segments.pop_back();
    n -= s;
  }
  return *range;
}

// The multiplier needs no change, since repeats are placed relative to the segments.
IndexRange& RangeShift(IndexRange* range, int32_t offset) {
  for (IndexSegment& segment : range->segments) {
    CheckNonEmptySegment(segment);
    segment.first += offset;
    segment.last += offset;
  }
  return *range;
}

// A single segment is stretched, start included, and absorbs the multiplier: v[2:3] with
// multiplier 2 scaled by 3 becomes v[6:17]. Several segments keep their indices and the pattern
// repeats more often: {v4p2} by 3 becomes {v4p2}x3.
IndexRange& RangeScale(IndexRange* range, int32_t factor) {
  KORVEX_CHECK(!range->segments.empty());
  if (factor == 1) return *range;
  if (range->segments.size() == 1) {
    IndexSegment& segment = range->segments.front();
    const int64_t size = segment.size() * range->multiplier;
    const int64_t first = int64_t{factor} * segment.first;
    segment.first = static_cast<int32_t>(first);
    segment.last = static_cast<int32_t>(first + factor * size - 1);
    range->multiplier = 1;
  } else {
    range->multiplier *= factor;
  }
  RangeCheckInvariants(*range);
  return *range;
}

// Undoes RangeScale, except that a single segment stays folded: v[6:17] by 3 becomes v[2:5]. A
// single segment needs a divisible start and length; several need a divisible multiplier, as
// lengths within the pattern are not touched.
IndexRange& RangeDivide(IndexRange* range, int32_t divisor) {
  KORVEX_CHECK(!range->segments.empty());
  if (divisor == 1) return *range;
  if (range->segments.size() == 1) {
    IndexSegment& segment = range->segments.front();
    KORVEX_CHECK(segment.first % divisor == 0);
    const int64_t count = segment.size() * range->multiplier;
    KORVEX_CHECK(count % divisor == 0);
    segment.first /= divisor;
    segment.last = static_cast<int32_t>(segment.first + count / divisor - 1);
    range->multiplier = 1;
  } else {
    KORVEX_CHECK(range->multiplier % divisor == 0);
    range->multiplier /= divisor;
  }
  RangeCheckInvariants(*range);
  return *range;
}

// Moves the boundaries instead of adding repeats: v[2:3]p[4:5] by 4 becomes v[8:15]p[16:23], so
// neighbours stay adjacent.
void RangeScaleSegments(std::vector<IndexSegment>* segments, int32_t factor) {
  KORVEX_CHECK(!segments->empty());
  for (IndexSegment& segment : *segments) {
    const int64_t first = int64_t{factor} * segment.first;
    if (segment.last < segment.first) {
      // An empty segment stays empty, ending one before its scaled start.
      segment.last = static_cast<int32_t>(first - 1);
    } else {
      segment.last = static_cast<int32_t>(
          int64_t{factor} * (int64_t{segment.last} + 1) - 1);
    }
    segment.first = static_cast<int32_t>(first);
  }
}

IndexRange& RangeStripLeadingPadding(IndexRange* range) {
  auto& segments = range->segments;
  if (segments.empty() || !segments.front().padding) return *range;
  // In a repeated range this padding also lies between the repeats, so it cannot be cut off at the
  // front alone.
  KORVEX_CHECK(range->multiplier == 1);
  segments.erase(segments.begin());
  KORVEX_CHECK(segments.empty() || !segments.front().padding);
  return *range;
}

IndexRange& RangeStripTrailingPadding(IndexRange* range) {
  auto& segments = range->segments;
  if (segments.empty() || !segments.back().padding) return *range;
  KORVEX_CHECK(range->multiplier == 1);
  segments.pop_back();
  KORVEX_CHECK(segments.empty() || !segments.back().padding);
  return *range;
}

// Packs the valid elements together from the first valid index on: {p[0:1]v[2:3]p[4:5]v[6:7]}
// becomes v[2:5], so elements after a gap get new indices. Padding alone fails the check in
// RangeValidIndex.
IndexRange& RangeRemovePadding(IndexRange* range) {
  if (range->segments.empty()) return *range;
  const int32_t first = RangeValidIndex(*range, 0);
  const int64_t valid = RangeValidSize(*range);
  range->segments = {
      IndexSegment{false, first, static_cast<int32_t>(first + valid - 1)}};
  range->multiplier = 1;
  return *range;
}

namespace {

// The first index has to be a multiple of n already, so a size that is a multiple puts the end on
// one too. v[0:4] with n 4 has span 5, grows to 8 and ends at 7.
IndexRange& GrowToMultiple(IndexRange* range, int32_t n, bool padding) {
  KORVEX_CHECK(!range->segments.empty());
  KORVEX_CHECK(RangeFirst(*range) % n == 0);
  KORVEX_CHECK(RangeLast(*range) >= RangeFirst(*range));
  // Comes before the multiplier check, so a repeated range passes if its size already fits.
  if (RangeSize(*range) % n == 0) return *range;
  KORVEX_CHECK(range->multiplier == 1);
  const int64_t span = RangeSpan(*range);
  const int64_t grown = int64_t{n} * ((span + n - 1) / n);
  return RangeAppend(range, padding, grown - span);
}

}  // namespace

// Padding already at the end is lengthened; after a valid segment a new padding segment starts.
IndexRange& RangePadToMultiple(IndexRange* range, int32_t n) {
  return GrowToMultiple(range, n, /*padding=*/true);
}

IndexRange& RangeExtendToMultiple(IndexRange* range, int32_t n) {
  KORVEX_CHECK(n > 0);
  CheckNoPadding(*range);
  return GrowToMultiple(range, n, /*padding=*/false);
}

// Keeps the part of the range inside the interval, which has to lie within the hull, at its own
// indices.
IndexRange& RangeRestrict(IndexRange* range, const Interval& interval) {
  KORVEX_CHECK(!range->segments.empty());
  KORVEX_CHECK(IntervalContains(HullOf(*range), interval));
  const int64_t span = RangeSpan(*range);
  const bool aligned = (int64_t{interval.first} % span == 0) &&
                       ((int64_t{interval.last} + 1) % span == 0);
  if (aligned) {
    // For {v[0:3]p[4:5]}x3 and [6:17], both ends fall on multiples of span 6: the segments move up
    // by 6 and the multiplier becomes 12 / 6 = 2, without unrolling.
    const int32_t shift = interval.first - range->segments.front().first;
    for (IndexSegment& segment : range->segments) {
      segment.first += shift;
      segment.last += shift;
    }
    range->multiplier = static_cast<int32_t>(interval.size() / span);
  } else {
    // Otherwise repeats are written out and clipped: [2:7] of the same range gives v[2:3], p[4:5]
    // and v[6:7]. RangeAppend joins parts of one kind that meet at a seam.
    IndexRange restricted;
    for (int64_t r = 0; r < range->multiplier; ++r) {
      for (const IndexSegment& segment : range->segments) {
        const auto shift = static_cast<int32_t>(r * span);
        const Interval part = IntervalIntersect(
            Interval{segment.first + shift, segment.last + shift}, interval);
        if (!part.empty()) {
          RangeAppend(&restricted, segment.padding, part.size());
        }
      }
    }
    // RangeAppend counted from 0, so the parts are moved to where the interval starts.
    RangeShift(&restricted, interval.first);
    *range = std::move(restricted);
  }
  RangeCheckInvariants(*range);
  return *range;
}

IndexRange& RangeUnroll(IndexRange* range) {
  // Reads the multiplier, so it has to run before the reset to 1.
  range->segments = RangeUnrolledSegments(*range);
  range->multiplier = 1;
  return *range;
}

// The rules the other functions rely on: no empty segment, kinds alternate, and each segment
// starts right after the one before. A range without segments must have multiplier 1, since there
// is nothing to repeat.
void RangeCheckInvariants(const IndexRange& range) {
  if (range.segments.empty()) {
    KORVEX_CHECK(range.multiplier == 1);
    return;
  }
  for (size_t i = 0; i < range.segments.size(); ++i) {
    const IndexSegment& segment = range.segments[i];
    KORVEX_CHECK(segment.first <= segment.last);
    if (i == 0) continue;
    const IndexSegment& previous = range.segments[i - 1];
    KORVEX_CHECK(segment.padding != previous.padding);
    KORVEX_CHECK(int64_t{segment.first} == int64_t{previous.last} + 1);
  }
}

}  // namespace korvex::model
