#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_DYNAMIC_UPDATE_SLICE_TILES_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_DYNAMIC_UPDATE_SLICE_TILES_H_

// A DYNAMIC_UPDATE_SLICE whose tensor stays in the tiles' memories. The
// update is staged on every tile, input 0 is copied into the output, and
// predicated narrow-to-narrow copies write the staged update where the
// run-time index falls: the scalar core computes the tile row of the
// start (one tile bitmap per column of that row) and its byte address,
// which a tile register hands to the copies as their base.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The source of a tile's update copy: for a tile holding data, its
// staging buffer re-addressed to the first y row of its output (the index
// moves the real row at run time); else its output buffer, which the copy
// skips as already in place.
model::MemoryBuffer StagedUpdateSource(const TileInfo& tile);

// The update written into the output from the staging buffers, with the
// start in scalar register `index`; called after the layer's opening full
// fence. FAILED_PRECONDITION "Unsupported feature requested in
// narrow-narrow DMA" on chips whose narrow-to-narrow DMA keeps no tile
// register header; INTERNAL "Compiler internal error." when an update
// not along y reaches the address computation, and for failed fences.
absl::Status EmitDynamicUpdateInTiles(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tile_info,
                                      int32_t index);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_DYNAMIC_UPDATE_SLICE_TILES_H_
