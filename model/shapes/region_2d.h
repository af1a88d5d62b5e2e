#ifndef KORVEX_MODEL_SHAPES_REGION_2D_H_
#define KORVEX_MODEL_SHAPES_REGION_2D_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "model/shapes/index_range.h"

// Two- and ten-dimensional twins of Region: Region2D describes blocks of
// the tile array (y rows, x columns) and the pieces tiles hold;
// RelayoutRecord a tensor while it is relaid between memory layouts. Like a
// Region, a box counts as set only when all its intervals are non-empty and
// all its strides non-zero.

namespace korvex::model {

struct StridedBox2D {
  std::array<Interval, 2> intervals = {kEmptyInterval, kEmptyInterval};  // y, x
  std::array<int32_t, 2> strides = {0, 0};
  int32_t offset = 0;

  bool is_set() const;
  // Stride x 1 and stride y the size of the x interval.
  bool is_dense() const;
};

bool operator==(const StridedBox2D& a, const StridedBox2D& b);

class Region2D {
 public:
  Region2D() = default;
  Region2D(const Region2D&) = default;
  Region2D& operator=(const Region2D&) = default;
  virtual ~Region2D() = default;

  // Box set, dense, and spanning exactly the region's hulls.
  bool MatchesStridedBox() const;
  // Replaces y and x by their intersections with `other`'s; the two boxes
  // must agree (a fatal check otherwise).
  Region2D& IntersectInPlace(const Region2D& other);

  IndexRange y;
  IndexRange x;
  StridedBox2D box;
};

// Equal ranges, and either both boxes unset or both set and equal.
bool operator==(const Region2D& a, const Region2D& b);
inline bool operator!=(const Region2D& a, const Region2D& b) {
  return !(a == b);
}

class DenseRegion2D : public Region2D {
 public:
  // Each range one valid segment equal to its interval; box unset.
  DenseRegion2D(const Interval& y, const Interval& x);
};

Region2D Region2DFromIntervals(const Interval& y, const Interval& x);
// Whether (y, x) lies within the hulls; false when either range is empty.
bool Region2DContains(const Region2D& region, int32_t y, int32_t x);
bool Region2DSameBounds(const Region2D& a, const Region2D& b);
// last - first + 1 of a range, 0 when it has no segments.
int32_t Region2DHeight(const Region2D& region);
int32_t Region2DWidth(const Region2D& region);

std::string StridedBox2DToString(const StridedBox2D& box);
// "(INVALID)", or the two ranges (hulls unless there is padding), then "p"
// or "?" and the box when it is set: [0:3][0:7]p i=[0:3][0:7],s=8/1,o=0.
std::string Region2DToString(const Region2D& region);

inline constexpr int kRelayoutRank = 10;

// Dimension 0 is the outermost, 9 the innermost.
struct StridedBoxND {
  std::array<Interval, kRelayoutRank> intervals;
  std::array<int32_t, kRelayoutRank> strides{};
  int32_t offset = 0;

  StridedBoxND() { intervals.fill(kEmptyInterval); }
};

bool StridedBoxNDIsSet(const StridedBoxND& box);
bool StridedBoxNDIsDense(const StridedBoxND& box);

class RelayoutRecord {
 public:
  RelayoutRecord() = default;
  RelayoutRecord(const RelayoutRecord&) = default;
  RelayoutRecord& operator=(const RelayoutRecord&) = default;
  virtual ~RelayoutRecord() = default;

  // Every range non-empty with a positive size.
  bool HasValidRanges() const;
  // All ten ranges become copies of `range`; the box stays.
  void AssignAllRanges(const IndexRange& range) { ranges.fill(range); }
  bool MatchesStridedBox() const;

  std::array<IndexRange, kRelayoutRank> ranges;
  StridedBoxND box;
};

RelayoutRecord RelayoutRecordFromIntervals(
    const std::array<Interval, kRelayoutRank>& intervals);
// Dense strides from the innermost range out, each rounded up to its
// alignment (key 0 is range 9, key 9 range 0); offset 0. The record must be
// valid (fatal check).
StridedBoxND MakeStridedBoxND(const RelayoutRecord& record,
                              const std::map<int, int32_t>& alignments = {});
// The first of ranges 0 .. 4 that is not the one-element range v[0:0]; 5
// when all are.
int RelayoutRecordPrintRank(const RelayoutRecord& record);
std::string StridedBoxNDToString(const StridedBoxND& box);
std::string Region10DToString(const RelayoutRecord& record);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_REGION_2D_H_
