#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_SLICE_LAYER_CODE_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_SLICE_LAYER_CODE_H_

// A SLICE keeps one run of indices along one axis of its input. Its output
// is already distributed over the tiles, so its code only moves, on and
// between tiles, the input data that falls into each tile's part of the
// output: a z slice by planned mesh routes (or, on mesh chips, the
// movement generator's tile-buffer transfer), an x or y slice by row and
// column exchanges followed by copies inside each tile.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// Whether a z slice may move as whole tile buffers: a single pixel, or one
// row of pixels split contiguously over the tiles while relocation runs.
bool IsDirectZSlice(const ModelCodeGenerator& context, const Layer& layer,
                    const LayerTileInfo& tile_info);

// Every slice; on mesh chips a direct z slice of one thread needs the
// movement generator that moves the tile buffers.
bool SliceCodeCovers(const ModelCodeGenerator& context, const Layer& layer);

// Failures of fences, route plans, exchanges and relocation are INTERNAL
// "Compiler internal error."; the in-tile copy's and the tile-buffer
// transfer's statuses come back as they are. A direct z slice of one
// thread on a mesh chip moves every tile's input piece to the tiles whose
// output needs it (the movement generator's unicast, after a fence on the
// tiles' wait units).
absl::Status GenerateSliceCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tile_info);

// What the tile must end up holding, in input coordinates: its output
// buffer at the same address with allocation and slice shifted by the
// slice's start. A shifted allocation that needs more bytes than the
// buffer holds, or a slice outside it, is fatal.
model::MemoryBuffer SliceDestination(const Layer& layer, const TileInfo& tile);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_SLICE_LAYER_CODE_H_
