#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_HOST_GRAPHS_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_HOST_GRAPHS_H_

// Graphs that move a layer's data between the tiles and the scalar core,
// and from the host into the tiles. Without the chip's mesh, data between
// a tile and the ring is staged in the tile's wide memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/chip_config.pb.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/region.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// The word size in bytes of a memory type, as the code generator's context
// answers it; fatal for a type it does not know.
using MemoryWordBytes = std::function<int32_t(int32_t memory_type)>;

// One graph per tile holding part of the layer's output, in row-major
// order, named "<layer>::TileToScalar::tile<row><column>": the tile's piece
// moved to its place in the scalar-core buffer at `scalar_byte_address`.
std::vector<std::unique_ptr<TensorGraph>> BuildTileToScalarGraph(
    const Layer& layer, const ChipConfig& config,
    const MemoryWordBytes& word_bytes, int32_t scalar_byte_address,
    const LayerTileInfo& info);
// The reverse, "<layer>::ScalarToTile::tile<row><column>", from the scalar
// buffer at `scalar_word_address` laid out by `scalar_layout`.
std::vector<std::unique_ptr<TensorGraph>> BuildScalarToTileGraph(
    const Layer& layer, const ChipConfig& config,
    const MemoryWordBytes& word_bytes, int32_t scalar_word_address,
    const model::StridedBox& scalar_layout, const LayerTileInfo& info);

// The region the output slices of the first `tiles` tiles of tile row
// `row` cover together; a row without tiles is fatal.
model::DenseRegion RowOutputUnion(const LayerTileInfo& info, int32_t row,
                                  int32_t tiles);
// The same over each tile's first input buffer, which every tile must have.
model::DenseRegion RowInputUnion(const LayerTileInfo& info, int32_t row,
                                 int32_t tiles);

// The graph of a source layer's (INPUT, INPUT_SHARD, CONSTANT) tensor from
// the host into the narrow memory of every tile holding part of it, through
// the ring and each tile's wide memory.
std::unique_ptr<TensorGraph> BuildInputRedistribution(
    const Layer& layer, const ChipConfig& config,
    const MemoryWordBytes& word_bytes, const LayerTileInfo& info);
// Whether, for a source whose z bytes pack into narrow words, every tile
// holding part of it has an input buffer large enough for its row's piece
// laid out one narrow word per pixel; true for every other source.
bool InputBuffersHoldTheirRows(const Layer& layer, const ChipConfig& config,
                               const MemoryWordBytes& word_bytes,
                               const LayerTileInfo& info);
// The multi-infeed form: the host tensor on the mesh ring, taken by every
// tile directly or through its host input buffer.
std::unique_ptr<TensorGraph> BuildInfeedRedistribution(
    const Layer& layer, const ChipConfig& config,
    const MemoryWordBytes& word_bytes, const LayerTileInfo& info);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_HOST_GRAPHS_H_
