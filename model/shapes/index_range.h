#ifndef KORVEX_MODEL_SHAPES_INDEX_RANGE_H_
#define KORVEX_MODEL_SHAPES_INDEX_RANGE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One-dimensional index sets: closed intervals, and index ranges in which
// runs of valid elements alternate with runs of padding and one such period
// may repeat. Broken contracts are fatal checks, never statuses.

namespace korvex::model {

// The closed interval [first : last]; empty when last < first.
struct Interval {
  int32_t first = 0;
  int32_t last = -1;

  bool empty() const { return last < first; }
  // last - first + 1, or 0 when empty.
  int64_t size() const;
};

// Two empty intervals are equal whatever their ends.
bool operator==(const Interval& a, const Interval& b);
inline bool operator!=(const Interval& a, const Interval& b) {
  return !(a == b);
}

// The canonical empty interval {0, -1}.
inline constexpr Interval kEmptyInterval{0, -1};

// One run of consecutive indices, all padding or all valid.
struct IndexSegment {
  bool padding = false;
  int32_t first = 0;
  int32_t last = -1;

  Interval interval() const { return Interval{first, last}; }
  int64_t size() const { return interval().size(); }
};

// The index set of one dimension: one period of alternating valid and
// padding runs, repeated `multiplier` times back to back.
struct IndexRange {
  std::vector<IndexSegment> segments;
  int32_t multiplier = 1;
};

bool operator==(const IndexRange& a, const IndexRange& b);
inline bool operator!=(const IndexRange& a, const IndexRange& b) {
  return !(a == b);
}

// Interval operations.
bool IntervalOverlaps(const Interval& a, const Interval& b);
bool IntervalContains(const Interval& outer, const Interval& inner);
Interval IntervalIntersect(const Interval& a, const Interval& b);
Interval IntervalHull(const Interval& a, const Interval& b);
// The parts of a before and after b.
std::pair<Interval, Interval> IntervalSubtract(const Interval& a,
                                               const Interval& b);
std::vector<Interval> IntervalUnion(const Interval& a, const Interval& b);
// `interval` cut into n windows of one length, ceil(size / n) raised to a
// multiple of `alignment`, each clipped to the interval (trailing windows
// may be empty). An empty interval, n < 1 or alignment < 1 is fatal.
std::vector<Interval> SplitIntervalAligned(const Interval& interval, int32_t n,
                                           int32_t alignment);

// Text forms: [0:3], v[0:3] or p[4:5], {v[0:3]p[4:5]}x2, {v4p2}x2.
std::string IntervalToString(const Interval& interval);
std::string IndexSegmentToString(const IndexSegment& segment);
std::string IndexRangeToString(const IndexRange& range);
std::string IndexRangeToShortString(const IndexRange& range);

// Queries.
// The length of one period: last of the last segment - first of the first + 1.
int64_t RangeSpan(const IndexRange& range);
// Span x multiplier; 0 for a range without segments.
int64_t RangeSize(const IndexRange& range);
int32_t RangeFirst(const IndexRange& range);
int32_t RangeLast(const IndexRange& range);
int64_t RangeValidSize(const IndexRange& range);
int64_t RangePaddingSize(const IndexRange& range);
bool RangeHasPadding(const IndexRange& range);
bool RangeFrontIsPadding(const IndexRange& range);
// True when the period repeats or padding lies between valid runs.
bool RangeIsFragmented(const IndexRange& range);
// The index of the n-th valid element (n from 0).
int32_t RangeValidIndex(const IndexRange& range, int64_t n);
// The number of valid elements at positions 0 .. n - 1.
int64_t RangeValidCountBefore(const IndexRange& range, int64_t n);
// The positions p with exactly n valid elements before p.
Interval RangePositionsOfValidCount(const IndexRange& range, int64_t n);
bool RangeIsValidOrTrailing(const IndexRange& range, int32_t index);
std::vector<IndexSegment> RangeUnrolledSegments(const IndexRange& range);
std::vector<int32_t> RangeValidIndices(const IndexRange& range);
std::vector<Interval> RangeValidIntervals(const IndexRange& range);

// Operations on hulls ([first index : last index]).
Interval RangeHullInterval(const IndexRange& range);
bool RangeContains(const IndexRange& a, const IndexRange& b);
bool RangeIsAlignedTo(const IndexRange& range, int32_t n);
IndexRange RangeIntersect(const IndexRange& a, const IndexRange& b);
IndexRange RangeHull(const IndexRange& a, const IndexRange& b);
std::pair<IndexRange, IndexRange> RangeSubtract(const IndexRange& a,
                                                const IndexRange& b);

// One valid segment [0 : n - 1]; empty for n = 0.
IndexRange DenseRange(int64_t n);

// Changes in place; each returns the range.
IndexRange& RangeAppend(IndexRange* range, bool padding, int64_t count);
IndexRange& RangePrepend(IndexRange* range, bool padding, int64_t count);
IndexRange& RangeAppendRange(IndexRange* range, const IndexRange& other);
IndexRange& RangeAppendSegment(IndexRange* range, const IndexSegment& segment);
IndexRange& RangeDropFront(IndexRange* range, int64_t n);
IndexRange& RangeDropBack(IndexRange* range, int64_t n);
IndexRange& RangeShift(IndexRange* range, int32_t offset);
IndexRange& RangeScale(IndexRange* range, int32_t factor);
IndexRange& RangeDivide(IndexRange* range, int32_t divisor);
void RangeScaleSegments(std::vector<IndexSegment>* segments, int32_t factor);
IndexRange& RangeStripLeadingPadding(IndexRange* range);
IndexRange& RangeStripTrailingPadding(IndexRange* range);
IndexRange& RangeRemovePadding(IndexRange* range);
IndexRange& RangePadToMultiple(IndexRange* range, int32_t n);
IndexRange& RangeExtendToMultiple(IndexRange* range, int32_t n);
IndexRange& RangeRestrict(IndexRange* range, const Interval& interval);
IndexRange& RangeUnroll(IndexRange* range);
void RangeCheckInvariants(const IndexRange& range);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_INDEX_RANGE_H_
