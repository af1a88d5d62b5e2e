#ifndef KORVEX_TILES_COMPILER_TILE_INFOS_H_
#define KORVEX_TILES_COMPILER_TILE_INFOS_H_

#include <cstdint>
#include <vector>

#include "memory/buffer_kinds.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

// The per-tile layer records the compiler gathers once memory is placed:
// what each tile holds for a layer and what its compute costs.

namespace korvex::tiles {

// Insert under a kind the record does not hold yet (fatal otherwise); wide
// buffers are one per thread, at most the record's threads.
void SetNarrowBuffer(TileInfo& tile, NarrowMemoryBufferKind kind,
                     const model::MemoryBuffer& buffer);
void SetNarrowSlice(TileInfo& tile, NarrowMemorySliceKind kind,
                    const model::TensorBox& slice);
void SetWideBuffers(TileInfo& tile, WideMemoryBufferKind kind,
                    std::vector<model::TensorMemoryBuffer> buffers);
// Writes the group index into the thread interval of the allocated box and
// the slice of every buffer of the record.
void MarkGroup(TileInfo& tile, int32_t group);

// The estimate of a tile's compute for a convolution or a pooling (output
// positions times output-channel groups times window work); 0 for other
// kinds and for a tile whose output slice is empty.
int64_t TileComputeCost(const Layer& layer, const TileInfo& tile,
                        int32_t granule, int32_t cells_per_granule);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILER_TILE_INFOS_H_
