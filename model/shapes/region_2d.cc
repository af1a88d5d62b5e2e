#include "model/shapes/region_2d.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "support/check.h"

namespace korvex::model {
namespace {

IndexRange SingleValid(const Interval& interval) {
  IndexRange range;
  range.segments.push_back(IndexSegment{false, interval.first, interval.last});
  return range;
}

Interval Hull(const IndexRange& range) {
  return range.segments.empty() ? kEmptyInterval : RangeHullInterval(range);
}

bool IsValidRange(const IndexRange& range) {
  return !range.segments.empty() && RangeSize(range) > 0;
}

bool IsUnitRange(const IndexRange& range) {
  return range == SingleValid(Interval{0, 0});
}

}  // namespace

bool StridedBox2D::is_set() const {
  return !intervals[0].empty() && !intervals[1].empty() && strides[0] != 0 &&
         strides[1] != 0;
}

bool StridedBox2D::is_dense() const {
  return strides[1] == 1 && strides[0] == intervals[1].size();
}

bool operator==(const StridedBox2D& a, const StridedBox2D& b) {
  return a.intervals == b.intervals && a.strides == b.strides &&
         a.offset == b.offset;
}

bool Region2D::MatchesStridedBox() const {
  return box.is_set() && box.is_dense() &&
         Region2DSameBounds(
             *this, Region2DFromIntervals(box.intervals[0], box.intervals[1]));
}

Region2D& Region2D::IntersectInPlace(const Region2D& other) {
  if (!(box == other.box)) {
    Fatal(absl::StrCat(StridedBox2DToString(box),
                       StridedBox2DToString(other.box)));
  }
  y = RangeIntersect(y, other.y);
  x = RangeIntersect(x, other.x);
  return *this;
}

bool operator==(const Region2D& a, const Region2D& b) {
  if (a.y != b.y || a.x != b.x) return false;
  const bool a_set = a.box.is_set(), b_set = b.box.is_set();
  if (!a_set && !b_set) return true;
  return a_set && b_set && a.box == b.box;
}

DenseRegion2D::DenseRegion2D(const Interval& y_interval,
                             const Interval& x_interval) {
  y = SingleValid(y_interval);
  x = SingleValid(x_interval);
}

Region2D Region2DFromIntervals(const Interval& y, const Interval& x) {
  return DenseRegion2D(y, x);
}

bool Region2DContains(const Region2D& region, int32_t y, int32_t x) {
  if (region.y.segments.empty() || region.x.segments.empty()) return false;
  const Interval hy = Hull(region.y), hx = Hull(region.x);
  return hy.first <= y && y <= hy.last && hx.first <= x && x <= hx.last;
}

bool Region2DSameBounds(const Region2D& a, const Region2D& b) {
  return Hull(a.y) == Hull(b.y) && Hull(a.x) == Hull(b.x);
}

int32_t Region2DHeight(const Region2D& region) {
  return static_cast<int32_t>(Hull(region.y).size());
}

int32_t Region2DWidth(const Region2D& region) {
  return static_cast<int32_t>(Hull(region.x).size());
}

std::string StridedBox2DToString(const StridedBox2D& box) {
  return absl::StrCat("i=", IntervalToString(box.intervals[0]),
                      IntervalToString(box.intervals[1]), ",s=", box.strides[0],
                      "/", box.strides[1], ",o=", box.offset);
}

std::string Region2DToString(const Region2D& region) {
  if (!IsValidRange(region.y) || !IsValidRange(region.x)) return "(INVALID)";
  std::string text;
  if (RangeHasPadding(region.y) || RangeHasPadding(region.x)) {
    text = IndexRangeToString(region.y) + IndexRangeToString(region.x);
  } else {
    text = IntervalToString(Hull(region.y)) + IntervalToString(Hull(region.x));
  }
  if (region.box.is_set()) {
    absl::StrAppend(&text, region.MatchesStridedBox() ? "p" : "?", " ",
                    StridedBox2DToString(region.box));
  }
  return text;
}

bool StridedBoxNDIsSet(const StridedBoxND& box) {
  for (int k = 0; k < kRelayoutRank; ++k) {
    if (box.intervals[k].empty() || box.strides[k] == 0) return false;
  }
  return true;
}

bool StridedBoxNDIsDense(const StridedBoxND& box) {
  if (box.strides[kRelayoutRank - 1] != 1) return false;
  for (int k = kRelayoutRank - 2; k >= 0; --k) {
    if (box.strides[k] != box.intervals[k + 1].size() * box.strides[k + 1]) {
      return false;
    }
  }
  return true;
}

bool RelayoutRecord::HasValidRanges() const {
  for (const IndexRange& range : ranges) {
    if (!IsValidRange(range)) return false;
  }
  return true;
}

bool RelayoutRecord::MatchesStridedBox() const {
  if (!StridedBoxNDIsSet(box) || !StridedBoxNDIsDense(box)) return false;
  for (int k = 0; k < kRelayoutRank; ++k) {
    if (!(Hull(ranges[k]) == box.intervals[k])) return false;
  }
  return true;
}

RelayoutRecord RelayoutRecordFromIntervals(
    const std::array<Interval, kRelayoutRank>& intervals) {
  RelayoutRecord record;
  for (int k = 0; k < kRelayoutRank; ++k) {
    record.ranges[k] = SingleValid(intervals[k]);
  }
  return record;
}

StridedBoxND MakeStridedBoxND(const RelayoutRecord& record,
                              const std::map<int, int32_t>& alignments) {
  KORVEX_CHECK(record.HasValidRanges());
  StridedBoxND box;
  int64_t a = 1;
  for (int k = kRelayoutRank - 1; k >= 0; --k) {
    box.intervals[k] = Hull(record.ranges[k]);
    const auto alignment = alignments.find(kRelayoutRank - 1 - k);
    if (alignment != alignments.end()) {
      const int64_t e = alignment->second;
      a = (a + e - 1) / e * e;
    }
    box.strides[k] = static_cast<int32_t>(a);
    a *= RangeSize(record.ranges[k]);
  }
  return box;
}

int RelayoutRecordPrintRank(const RelayoutRecord& record) {
  for (int k = 0; k < 5; ++k) {
    if (!IsUnitRange(record.ranges[k])) return k;
  }
  return 5;
}

std::string StridedBoxNDToString(const StridedBoxND& box) {
  int first = 5;
  for (int k = 0; k < 5; ++k) {
    if (box.intervals[k].first != 0 || box.intervals[k].last != 0) {
      first = k;
      break;
    }
  }
  std::string intervals;
  std::vector<int32_t> strides;
  for (int k = first; k < kRelayoutRank; ++k) {
    intervals += IntervalToString(box.intervals[k]);
    strides.push_back(box.strides[k]);
  }
  return absl::StrCat("i=", intervals, ",s=", absl::StrJoin(strides, "/"),
                      ",o=", box.offset);
}

std::string Region10DToString(const RelayoutRecord& record) {
  if (!record.HasValidRanges()) return "(INVALID)";
  bool padding = false;
  for (const IndexRange& range : record.ranges) {
    padding = padding || RangeHasPadding(range);
  }
  std::string text;
  for (int k = RelayoutRecordPrintRank(record); k < kRelayoutRank; ++k) {
    text += padding ? IndexRangeToString(record.ranges[k])
                    : IntervalToString(Hull(record.ranges[k]));
  }
  if (StridedBoxNDIsSet(record.box)) {
    absl::StrAppend(&text, record.MatchesStridedBox() ? "p" : "?", " ",
                    StridedBoxNDToString(record.box));
  }
  return text;
}

}  // namespace korvex::model
