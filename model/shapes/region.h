#ifndef KORVEX_MODEL_SHAPES_REGION_H_
#define KORVEX_MODEL_SHAPES_REGION_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "model/shapes/index_range.h"

// Four-dimensional index sets of tensor pieces and the strided boxes that
// place them in memory.
//
// Fields, points and printed forms list the dimensions batch, y, x, z.
// Operations that take a dimension as a number count from the innermost
// dimension: 0 z, 1 x, 2 y, 3 batch.

namespace korvex::model {

// Coordinates in the order batch, y, x, z.
using RegionPoint = std::array<int32_t, 4>;

// A box of four intervals (batch, y, x, z) with a stride per dimension and
// an offset; a point of the box lies at offset + sum of (p - first) * stride.
struct StridedBox {
  std::array<Interval, 4> intervals = {kEmptyInterval, kEmptyInterval,
                                       kEmptyInterval, kEmptyInterval};
  std::array<int32_t, 4> strides = {0, 0, 0, 0};
  int32_t offset = 0;

  // All four intervals non-empty and all four strides non-zero; an unset box
  // stands for no box at all.
  bool is_set() const;
  bool is_dense() const;
  // Widens the stride of dimension d (0 z .. 3 batch) to `stride` and
  // re-packs the outer dimensions densely over it. The outer dimensions
  // must be dense already and the stride must not shrink (fatal otherwise).
  void RaiseStride(int dimension, int32_t stride);
};

bool operator==(const StridedBox& a, const StridedBox& b);
inline bool operator!=(const StridedBox& a, const StridedBox& b) {
  return !(a == b);
}

class Region {
 public:
  Region() = default;
  Region(const Region&) = default;
  Region& operator=(const Region&) = default;
  // Declared so that returned and reassigned regions hand over their
  // segment lists instead of copying them.
  Region(Region&&) noexcept = default;
  Region& operator=(Region&&) noexcept = default;
  virtual ~Region() = default;

  // The range of a dimension number (0 z, 1 x, 2 y, 3 batch).
  IndexRange& range(int dimension);
  const IndexRange& range(int dimension) const;

  // The dimension's range becomes one valid segment equal to the interval.
  Region& SetDimension(int dimension, const Interval& interval);
  // The dimension's range becomes [0 : n - 1].
  Region& SetDimensionRange(int dimension, int64_t n);

  bool MatchesStridedBox() const;
  const StridedBox& CheckedStridedBox() const;

  IndexRange batch;
  IndexRange y;
  IndexRange x;
  IndexRange z;
  StridedBox box;
};

bool operator==(const Region& a, const Region& b);
inline bool operator!=(const Region& a, const Region& b) { return !(a == b); }

// A Region whose dimensions are (mostly) single valid runs; the type the
// constructors below and RegionFromProto return.
class DenseRegion : public Region {
 public:
  DenseRegion() = default;
  // Each dimension [0 : n - 1]; a size of 0 gives the empty range.
  DenseRegion(int64_t batch, int64_t y, int64_t x, int64_t z);
  // Fatal check unless `region` is valid; every range becomes one valid run
  // over its hull, the box is kept.
  explicit DenseRegion(const Region& region);

  // A copy of the ranges as they are, and of the box only when it is set.
  static DenseRegion CopyOf(const Region& region);
};

// The dense region [0 : n - 1] of a shape of exactly four sizes (batch, y,
// x, z), each at least 1 (fatal checks).
DenseRegion MakeRegionFromShape(const std::vector<int32_t>& dims);

Region RegionFromIntervals(const Interval& batch, const Interval& y,
                           const Interval& x, const Interval& z);
// Strides from dimension sizes, innermost first, each rounded up to the
// dimension's alignment when it has one (dimension number -> alignment).
StridedBox MakeStridedBox(const Region& region,
                          const std::map<int, int32_t>& alignments = {});
Region& RegionUpdateBox(Region* region);
// The Region of a box's four intervals: the storage a laid-out piece spans.
Region RegionFromBoxIntervals(const StridedBox& box);
// Dimension `dimension`'s stride becomes `stride`, which may not be smaller;
// the box must be dense inside that dimension (fatal otherwise), and the
// strides of the dimensions outside it are recomputed densely from it.
StridedBox& WidenStride(StridedBox* box, int dimension, int32_t stride);
Region& MakeDenseRanges(Region* region);

// The number of index points of the region: the product of its range sizes.
int64_t RegionSize(const Region& region);

bool RegionIsValid(const Region& region);
bool RegionSameBounds(const Region& a, const Region& b);
bool RegionContains(const Region& a, const Region& b);
bool RegionsAdjacentInOneDimension(const Region& a, const Region& b);
bool RegionCanMergeDimensions(const Region& region, int inner, int outer);
int64_t StridedBoxOffsetOf(const StridedBox& box, const RegionPoint& point);
Interval StridedBoxOffsetRange(const StridedBox& box, const Region& region);
bool StridedBoxCoversContiguously(const StridedBox& box, const Region& region);
// The smallest box of `whole` holding `part` that is one run of `whole`'s
// dense layout: every dimension inside the outermost one `part` spans more
// than one index of becomes whole. `part` lies in `whole`, both valid.
Region ContiguousHull(const Region& whole, const Region& part);
// The point at `offset` of a box; INVALID_ARGUMENT when the offset falls in
// a gap of the box (no point of the box lies there).
absl::StatusOr<RegionPoint> StridedBoxPointOf(const StridedBox& box,
                                              int64_t offset);
void RegionCheckContainsPoint(const Region& region, const RegionPoint& point);

Region& RegionShiftToOrigin(Region* region);
// The ranges alone, the box unset.
Region RegionWithoutBox(Region region);
// Each range becomes one valid run of its valid count, starting at its
// first valid index; the box is kept.
Region RemoveAllPadding(Region region);
Region& RegionHull(Region* a, const Region& b);
Region& RegionIntersect(Region* a, const Region& b);
Region& RegionMergeDimensions(Region* region, int inner, int outer);

std::vector<Region> RegionSubtract(const Region& a, const Region& b);
std::vector<DenseRegion> RegionSubtractDense(const Region& a, const Region& b);
std::vector<Region> RegionUnion(const Region& a, const Region& b);
// The union when RegionUnion would give one region, without working out
// the pieces it would give otherwise.
std::optional<Region> SingleRegionUnion(const Region& a, const Region& b);
DenseRegion RegionBetweenPoints(const Region& region, const RegionPoint& first,
                                const RegionPoint& last);
DenseRegion RegionOfOffsetRange(const Region& region, int64_t first_offset,
                                int64_t last_offset);

std::string StridedBoxToString(const StridedBox& box);
std::string RegionToString(const Region& region);
// The regions' texts joined by `separator`.
std::string RegionsToString(const std::vector<Region>& regions,
                            const std::string& separator);
// The text of a failed equality check of two regions: `check`, then both
// regions as RegionToString prints them.
std::string RegionCheckMessage(const std::string& check, const Region& a,
                               const Region& b);
std::string RegionShapeToString(const Region& region);
std::string JoinFourInts(const std::array<int32_t, 4>& values,
                         const std::string& separator);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_REGION_H_
