#ifndef KORVEX_MODEL_SHAPES_DISTRIBUTE_TENSOR_H_
#define KORVEX_MODEL_SHAPES_DISTRIBUTE_TENSOR_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "model/shapes/tensor_distribution.h"

// Spreading a tensor over the tile array by a plan of blocks: each block
// splits one dimension of every current block of tiles among sub-blocks of
// a given tile size, with a given granularity.

namespace korvex::model {

struct TileAllocationBlock {
  std::optional<int> dimension;  // 0 z, 1 x, 2 y, 3 batch; none duplicates.
  Region2D tile;                 // Starts at row 0, column 0.
  int32_t value = 1;             // Granularity of the split.
};

struct TileAllocation {
  TileAllocation(const Region2D& array, const Region& shape)
      : array(array), shape(shape) {}

  // Appends {dimension, tile, value} unless `tile` equals the current tile
  // (the last block's, or the array); the current tile must be a multiple of
  // `tile` in both directions (fatal check).
  void Distribute(std::optional<int> dimension, const Region2D& tile,
                  int32_t value);
  // Distribute over the first `n` columns of the current tile, all its
  // rows; DistributeRows over its first `n` rows, all its columns.
  TileAllocation& DistributeColumns(int dimension, int32_t n, int32_t value);
  TileAllocation& DistributeRows(int dimension, int32_t n, int32_t value);

  Region2D array;
  Region shape;
  std::vector<TileAllocationBlock> blocks;
};

// Runs a plan: at most one piece per tile (every tile of a block gets a copy
// when the last block duplicates), no layouts, zero offsets.
TensorDistribution DistributeTensor(const TileAllocation& allocation);

// The standard plan: dimensions batch, y, x, z in turn get the largest
// number of tile groups that divides the tiles left and keeps the elements
// per group a multiple of `alignment`.
TensorDistribution BuildAlignedDistribution(const Region& shape,
                                            const Region2D& array,
                                            int32_t alignment);

// `count` parts of ceil(size / count) rounded up to `alignment`; trailing
// parts may be empty. A non-positive chunk is a fatal check.
std::vector<Interval> SplitIntervalEven(const Interval& interval, int32_t count,
                                        int32_t alignment);
// Halves recursively, the first half of each split rounded up to
// `alignment`.
std::vector<Interval> SplitIntervalBalanced(const Interval& interval,
                                            int32_t count, int32_t alignment);
// The first row and column; both ranges must be non-empty.
TilePosition BlockOrigin(const Region2D& tiles);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_DISTRIBUTE_TENSOR_H_
