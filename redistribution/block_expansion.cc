// Duplicate and intra-block reshape steps: both change how elements are
// indexed without reordering whole dimensions.

#include <vector>

#include "model/shapes/distribute_tensor.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/movement_distributions.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "redistribution/step_expansion.h"
#include "support/check.h"

namespace korvex::tiles {

using model::Region;
using model::TensorDistribution;

// Appends two steps: a reinterpret that keeps one index of the duplicated dimensions, then the
// duplicate that fills them out. Both distributions are computed from the current last step before
// anything is appended, since the appends change what steps.back() returns.
void ExpandDuplicateTransform(const std::string& base_name,
                              const TensorTransform& transform,
                              RedistributionStepList& steps) {
  const TensorDistribution& current = steps.back().distribution;
  TensorDistribution duplicated = model::DuplicateTransformToDistribution(
      transform.region, transform.flags, current);
  TensorDistribution single(current.pieces.region());
  for (const model::TilePosition& p : current.pieces.Positions()) {
    for (Region piece : current.pieces.At(p)) {
      for (int d = 0; d < 4; ++d) {
        if (!transform.flags[d]) continue;
        const int32_t first = model::RangeFirst(piece.range(d));
        // A flagged dimension shrinks to its first index, so a range starting at 8 becomes {8, 8}.
        // The loop variable is a copy, which leaves the current step's pieces intact.
        piece.SetDimension(d, model::Interval{first, first});
      }
      single.pieces.At(p).push_back(piece);
    }
  }
  steps.emplace_back(base_name + ".reinterpret", kReinterpretStep,
                     std::move(single));
  steps.emplace_back(base_name, kDuplicateStep, std::move(duplicated));
}

// Tests every piece on every tile against the block's size in all four dimensions. The block must
// start at 0, because only its size is used and an origin elsewhere would be ignored. A
// distribution without pieces counts as aligned.
bool DistributionIsBlockAligned(const TensorDistribution& d,
                                const Region& block) {
  for (int dim = 0; dim < 4; ++dim) {
    KORVEX_CHECK(model::RangeFirst(block.range(dim)) == 0);
  }
  for (const auto& list : d.pieces.values()) {
    for (const Region& piece : list) {
      for (int dim = 0; dim < 4; ++dim) {
        const auto size =
            static_cast<int32_t>(model::RangeSize(block.range(dim)));
        if (!model::RangeIsAlignedTo(piece.range(dim), size)) return false;
      }
    }
  }
  return true;
}

// Appends up to three steps: an optional realignment, a copy that cuts the pieces into source
// blocks, and a reinterpret of those blocks in the destination's shape.
void ExpandIntraBlockReshapeTransform(const std::string& base_name,
                                      const Region& source_block,
                                      const Region& destination_block,
                                      RedistributionStepList& steps) {
  // Taken by value because steps are appended below while entry is still in use.
  const TensorDistribution entry = steps.back().distribution;
  const Region bounds = model::RegionBounds(entry);
  // Collects the dimensions that the block divides; where it spans the full bounds there is
  // nothing to cut. Bounds of 16, 8, 4, 1 with a block of 4, 8, 2, 1 give dimensions 0 and 2.
  std::vector<int> blocked;
  for (int d = 0; d < 4; ++d) {
    if (model::RangeSize(source_block.range(d)) !=
        model::RangeSize(bounds.range(d))) {
      blocked.push_back(d);
    }
  }
  auto block_size = [&](int d) {
    return static_cast<int32_t>(model::RangeSize(source_block.range(d)));
  };

  TensorDistribution aligned = entry;
  // Blocks cannot straddle tiles, so pieces that break a block are first distributed again with
  // the block size as the unit. Two blocked dimensions use the columns for the first and the rows
  // for the second. Input that is already aligned skips this step and its extra copy.
  if (!DistributionIsBlockAligned(entry, source_block)) {
    model::TileAllocation allocation(entry.pieces.region(), bounds);
    if (blocked.size() == 1) {
      allocation.Distribute(blocked[0],
                            model::Region2DFromIntervals({0, 0}, {0, 0}),
                            block_size(blocked[0]));
    } else if (blocked.size() == 2) {
      allocation.DistributeColumns(blocked[0], 1, block_size(blocked[0]));
      allocation.DistributeRows(blocked[1], 1, block_size(blocked[1]));
    } else {
      Fatal(
          "intra-block reshape: realignment needs one or two blocked "
          "dimensions");
    }
    aligned = model::DistributeTensor(allocation);
    model::PackDistributionOffsets(aligned);
    steps.emplace_back(base_name + ".aligned", kIdentityStep, aligned);
  }

  TensorDistribution cut(entry.pieces.region());
  for (const model::TilePosition& p : aligned.NonEmptyPositions()) {
    const std::vector<Region>& list = aligned.pieces.At(p);
    // Splitting starts from a single piece, so a tile with several pieces fails here even if they
    // are all aligned.
    KORVEX_CHECK(list.size() == 1);
    cut.pieces.At(p) = model::SplitIntoBlocks(list.front(), source_block);
  }
  // Offsets must be packed before both appends, so that the reinterpret describes the blocks at
  // the same offsets the copy gave them.
  model::PackDistributionOffsets(cut);
  steps.emplace_back(base_name + ".blocked", kIdentityStep, cut);
  steps.emplace_back(
      base_name, kReinterpretStep,
      model::BlockDistribution(source_block, destination_block, cut));
}

}  // namespace korvex::tiles
