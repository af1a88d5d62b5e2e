#ifndef KORVEX_CODEGEN_LAYERS_COMMON_TILE_BUFFERS_H_
#define KORVEX_CODEGEN_LAYERS_COMMON_TILE_BUFFERS_H_

// The per-tile buffers the layer generators hand the movement generators:
// copies of a tile record's buffers, never references into it, so that
// what a movement changes on its copy stays out of the layer's records.

#include <cstdint>

#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/subgen/tile_callbacks.h"
#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// Input buffer `input` of the tile (fatal when it has fewer).
model::MemoryBuffer TileInput(const TileInfo& tile, int32_t input);
// The callback of TileInput(tile, input).
TileBufferCallback InputCallback(int32_t input);
// The tile's output buffer.
TileBufferCallback OutputCallback();

// No tile waits for anything, and none is left out.
TileSyncCallback NoTileWaits();
TileSkipCallback NoTileSkips();

// The batch extent of the layer's output.
int64_t OutputBatchSize(const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_COMMON_TILE_BUFFERS_H_
