#ifndef KORVEX_TILES_COMPUTE_GRAPH_THREAD_PARTITION_H_
#define KORVEX_TILES_COMPUTE_GRAPH_THREAD_PARTITION_H_

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "model/layers/layer.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "tiles/compute_graph/config_ref.h"

// How one tile's region is cut among the tile's hardware threads. The
// rules differ by layer kind; the callers choose among them. Dimensions are
// numbered 0 z, 1 x, 2 y, 3 batch. z is split in whole narrow-memory words
// so that no two threads write one word.
//
// Broken contracts are fatal checks.

namespace korvex::tiles {

// Parts per dimension, in the order z, x, y, batch; their product is the
// number of parts.
using SplitFactors = std::array<int32_t, 4>;

// The factors that split `region` among the threads with the least work
// per thread in y and x, leaving the `excluded` dimensions (at most three)
// whole: batch first (the common divisor with the thread count), then y
// and x by cost, then z, and what is left to the first dimension allowed in
// the order y, x, batch, z.
SplitFactors ThreadSplitFactors(const ConfigRef& config,
                                const model::Region& region,
                                const std::set<int>& excluded);

// ThreadSplitFactors without z, and without x too when z-in tiling is 2 or
// 3 (the tiling already walks x).
SplitFactors ConvolutionThreadSplitFactors(const ConfigRef& config,
                                           const model::Region& region,
                                           int32_t z_in_tiling);

// The valid parts of `region` cut by `factors` (product at most the thread
// count), z fastest. z is cut in word-aligned sizes; the other dimensions
// in parts of ceil(size / factor) elements. With `ceil_parts` every part
// has that size, the first ones overlapping their successor by one element
// so that the last ends at the region's end: 10 by 4 gives [0:2] [2:4]
// [4:6] [7:9] instead of [0:2] [3:5] [6:8] [9:9]. The parts have no box.
std::vector<model::Region> PartitionRegionByFactors(const ConfigRef& config,
                                                    const model::Region& region,
                                                    const SplitFactors& factors,
                                                    bool ceil_parts);

// Exactly one part per thread: z in word-aligned parts as far as the z
// bytes of `data_type` allow, the other threads over x, y (and batch with
// `include_batch`) by prime factors. Parts keep the region's box and may be
// empty.
std::vector<model::Region> SplitTileRegionForThreads(
    const ConfigRef& config, int32_t data_type, const model::Region& region,
    bool include_batch);
// The threaded shapes of a tile, as memory planning asks for them.
std::vector<model::Region> ComputeTileRegions(const ConfigRef& config,
                                              int32_t data_type,
                                              const model::Region& region,
                                              bool include_batch);

// [first, first + size) in min(size, threads) near-equal consecutive parts;
// none for an empty range.
std::vector<model::Interval> EvenIntervals(const ConfigRef& config,
                                           int32_t first, int32_t size);
std::vector<model::Region> SplitRegionAlongZEvenly(const ConfigRef& config,
                                                   const model::Region& region);

// [first, first + size) in at most one chunk per thread (one chunk for
// 32-bit output), each a whole number of z-out blocks except the last. A
// block below 1 is fatal.
std::vector<model::Interval> ZOutBlockIntervals(const ConfigRef& config,
                                                const Layer& layer,
                                                int32_t block, int32_t first,
                                                int32_t size);
std::vector<model::Region> SplitRegionIntoZOutBlocks(
    const ConfigRef& config, const model::Region& region, const Layer& layer,
    int32_t block);

// x in one part per thread when each would be wider than 15 columns, else
// z in word-aligned parts; empty parts are dropped.
std::vector<model::Region> SplitRegionAlongXOrZ(const ConfigRef& config,
                                                const model::Region& region);

// A copy shifted to start at 0 in every dimension; an invalid region is
// fatal.
model::Region RegionAtOriginChecked(const model::Region& region);

// n copies of ceil(total / n); none for n = 0.
std::vector<int32_t> EqualCeilShares(int32_t total, int32_t n);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_THREAD_PARTITION_H_
