#ifndef KORVEX_MODEL_SHAPES_DISTRIBUTION_TRANSFORMS_H_
#define KORVEX_MODEL_SHAPES_DISTRIBUTION_TRANSFORMS_H_

#include <array>
#include <optional>
#include <set>
#include <vector>

#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"

// Distributions derived from others, step by step of a redistribution:
// permuted, merged for broadcasts, combined tile by tile, re-laid out,
// aligned, cut into blocks and mirrored. Dimension numbers: 0 z, 1 x, 2 y,
// 3 batch.

namespace korvex::model {

// Every piece permuted by TransposeRegion.
TensorDistribution AlignDistribution(
    const TileGrid<std::vector<Region>>& source,
    const std::array<int, 4>& positions);
// Each tile's single laid-out piece replaced by its layout region.
TensorDistribution LayoutRegionDistribution(const TensorDistribution& d);
// Every non-empty tile holds the bounds of all pieces.
TensorDistribution ReplicateBounds(const TensorDistribution& d);
// Every layout's z extended to a multiple, densely re-laid out.
void ExtendPieceLayoutsInZ(int32_t multiple, TensorDistribution& d);

// The pieces of each group of n rows (columns) merged into the group's
// first row (column); nothing when a group's pieces do not merge into one.
std::optional<TensorDistribution> BroadcastDistributionRows(
    const TensorDistribution& source, int32_t n);
std::optional<TensorDistribution> BroadcastDistribution(
    const TensorDistribution& source, int32_t n);

// Tile by tile over equal tile regions.
TensorDistribution SubtractDistribution(const TensorDistribution& a,
                                        const TensorDistribution& b);
TensorDistribution IntersectDistributions(const TensorDistribution& a,
                                          const TensorDistribution& b);
TensorDistribution HullDistributions(const TensorDistribution& a,
                                     const TensorDistribution& b);
// Each piece of `to` takes the layout of the piece of `from` on its tile.
void CopyPieceLayouts(const TensorDistribution& from, TensorDistribution& to);
// Whether what `covering` leaves of `d` starts and ends on multiples of n
// along z.
bool UncoveredPartIsAligned(const TensorDistribution& covering,
                            const TensorDistribution& d, int32_t n);

// Whether the hulls of two regions overlap in every dimension; regions
// whose hulls do not share an element do not either.
bool RegionHullsOverlap(const Region& a, const Region& b);

// A list of regions that regions are taken away from one after another,
// as by SubtractRegionFromList, with the same list at every step. Each
// member's hull is kept, so a region that overlaps no member costs one
// comparison per member and moves nothing.
class RegionListRemainder {
 public:
  explicit RegionListRemainder(std::vector<Region> regions);
  void Subtract(const Region& r);
  bool empty() const { return regions_.empty(); }
  const std::vector<Region>& regions() const { return regions_; }

 private:
  using Hull = std::array<Interval, 4>;
  static Hull HullOf(const Region& region);

  std::vector<Region> regions_;
  std::vector<Hull> hulls_;
};

// `pieces` without the elements of `r`: the pieces `r` overlaps give way,
// in place, to their parts outside it.
std::vector<Region> SubtractRegionFromList(const std::vector<Region>& pieces,
                                           const Region& r);

// Piece boundaries along `dimension` moved up to multiples of m.
TensorDistribution AlignDimensionBoundaries(const TensorDistribution& source,
                                            int dimension, int32_t m);
// Whether the pieces fill `box` one after another without gaps.
bool PiecesFillBoxContiguously(const std::vector<Region>& pieces,
                               const StridedBox& box);
// The tensor cut into blocks of `block`'s sizes, batch outermost.
std::vector<Region> SplitIntoBlocks(const Region& tensor, const Region& block);

// A reversal of some dimensions of a tensor.
class ReverseTransform {
 public:
  // `extent` must be valid, unfragmented and not start with padding.
  ReverseTransform(const Region& extent, const std::set<int>& reversed);

  const Region& extent() const { return extent_; }
  const std::set<int>& reversed() const { return reversed_; }
  // s - 1 - i for i below the valid size s of the dimension; i otherwise.
  int32_t Mirror(int dimension, int32_t index) const;

 private:
  Region extent_;
  std::set<int> reversed_;
};

Region ReverseRegion(const ReverseTransform& transform, const Region& piece,
                     int32_t z_alignment);
Region RegionRestrictTo(const Region& region, const Region& bounds);
Region ReversePieceLayout(const ReverseTransform& transform,
                          const Region& piece);
std::vector<Region> ReversePiece(const ReverseTransform& transform,
                                 const Region& piece);
bool DistributionHasReversedLayout(const TensorDistribution& d);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_DISTRIBUTION_TRANSFORMS_H_
