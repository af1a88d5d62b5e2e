#ifndef KORVEX_TILES_COMPUTE_GRAPH_THREAD_WORK_H_
#define KORVEX_TILES_COMPUTE_GRAPH_THREAD_WORK_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/thread_partition.h"

// The split of each tile's work among its hardware threads, once memory is
// planned: per thread the part of the tile's output buffer it writes, the
// parts of the tile's input buffers it reads and its output part at the
// origin of the buffer's layout. The rule depends on the layer's kind.
// Broken contracts are fatal checks.

namespace korvex::tiles {

// Fills the input regions of every tile of the layer: the rule's records,
// or for a tile without output one record with the tile's own buffers and
// default records up to the thread count, each with one default buffer per
// layer input.
void ComputeTileInputRegions(const ConfigRef& config, const Layer& layer,
                             int32_t z_in_tiling, LayerTileInfo& info);

// The records of one tile by the rule of the layer's kind; none when the
// tile has no output.
std::optional<std::vector<TileInputRegion>> ComputeThreadWork(
    const ConfigRef& config, const Layer& layer, const TileInfo& tile,
    int32_t z_in_tiling);

// The buffer's slice at the origin of its layout; empty for an empty slice.
model::Region RegionAtOrigin(const model::MemoryBuffer& buffer);

// `count` records without inputs over an empty output buffer.
std::vector<TileInputRegion> MakeDefaultThreadWork(int32_t count);

// The tile's input buffer `index`; a missing one is fatal.
const model::MemoryBuffer& TileInput(const TileInfo& tile, int index);

// One buffer per part: a copy of `buffer` whose slice is the part, given
// relative to the slice's first element and clipped to the slice. Invalid
// parts, and parts that lie wholly outside the slice, leave a default
// buffer.
std::vector<model::MemoryBuffer> BuffersForRegions(
    const model::MemoryBuffer& buffer, const std::vector<model::Region>& parts);
// The parts of PartitionRegionByFactors as buffers, default ones appended
// up to the thread count.
std::vector<model::MemoryBuffer> PartitionBufferByFactors(
    const ConfigRef& config, const model::MemoryBuffer& buffer,
    const model::Region& region, const SplitFactors& factors, bool ceil_parts);
// The parts of SplitTileRegionForThreads over the buffer's slice.
std::vector<model::MemoryBuffer> PartitionBufferForThreads(
    const ConfigRef& config, int32_t data_type,
    const model::MemoryBuffer& buffer, bool include_batch);

// FULLY_CONNECTED and SFC: the output cut into whole z-out blocks of the
// tile's parameter layout, the threads reading no input buffer.
std::vector<TileInputRegion> FullyConnectedThreadWork(const ConfigRef& config,
                                                      const Layer& layer,
                                                      const TileInfo& tile);
// MATRIX_MULTIPLY: one record per part of the output cut along x or z, the
// left operand narrowed in x and the right one in its output columns.
std::vector<TileInputRegion> MatrixMultiplyThreadWork(const ConfigRef& config,
                                                      const Layer& layer,
                                                      const TileInfo& tile);
// RANKING: the input's and the local counters' z in even parts, one record
// per counter part that has an input part.
std::vector<TileInputRegion> RankingThreadWork(const ConfigRef& config,
                                               const Layer& layer,
                                               const TileInfo& tile);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_THREAD_WORK_H_
