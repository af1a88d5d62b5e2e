#ifndef KORVEX_CODEGEN_LAYERS_IO_ZERO_PAD_PARAMETER_H_
#define KORVEX_CODEGEN_LAYERS_IO_ZERO_PAD_PARAMETER_H_

// A source that holds z words needs on its tiles a small constant block,
// the zero-pad parameter: lane_count rows in which row k is the unit
// pattern with 1 at byte k, followed by rows of zeros. It is written into
// each tile's narrow "zero_pad_parameter" buffer by immediate-data mesh
// receives (one instruction group per row, the zero rows in the last) and
// copied into the tile's wide buffer of the same purpose. Spatial sources
// get the one-hot rows instead. Every input layer ends this step with a
// wait for the narrow-to-wide pipeline.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flag_access.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// What the copy into wide memory reads on a tile: its narrow
// "zero_pad_parameter" buffer for the first bank (or no bank named), the
// empty buffer for every other bank, so that a tile of several banks
// copies the block once. A tile without the buffer is fatal.
model::MemoryBuffer ZeroPadNarrowSource(const TileInfo& tile,
                                        const tiles::TileBankKey& key);

// Whether every tile's narrow "zero_pad_parameter" buffer lies within the
// reach of the mesh receives that write it: they address it in bytes, in a
// field as wide as the narrow memory's word addresses, so a block placed
// past 64 KiB on the embedded chip cannot be written.
bool ZeroPadParameterWritesFit(const ModelCodeGenerator& context,
                               const LayerTileInfo& tile_info);

// With zero-padding option pad_parameters (the default), only the first
// z-word source of the compile target writes the block, on every tile;
// the others return at once, emitting nothing. Without it, tiles with an
// empty data box are left out. Emitter and fence failures are INTERNAL
// "Compiler internal error."; the copy's and the final wait's failures
// come back unchanged. A tile without either buffer is fatal.
absl::Status EmitZeroPadParameter(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_ZERO_PAD_PARAMETER_H_
