#ifndef KORVEX_CODEGEN_LAYERS_IO_SOURCE_IMAGE_SLICING_H_
#define KORVEX_CODEGEN_LAYERS_IO_SOURCE_IMAGE_SLICING_H_

// Once a source layer's rows sit in each tile's input buffer, every tile
// moves its own window into its narrow output: a source that holds z words
// through the zero-padding copy (which also writes the image's padding),
// any other spatial source through activation slicing. Phase 0 moves the
// bulk of the rows while the stream still runs, phase 1 the closing rows.
// Each emitted instruction joins instruction group 0 under its tile and
// signals the tile's counter 11 by the narrow words it consumed.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::codegen {

// INTERNAL "Compiler internal error." for a layer that is no source, before
// anything is emitted; the primitives' failures come back unchanged.
// Missing buffers, inexact word counts and counts beyond the sync limit
// are fatal.
absl::Status EmitSourceImageZeroPadding(ModelCodeGenerator& context,
                                        const Layer& layer, int32_t phase,
                                        const LayerTileInfo& tile_info);
absl::Status EmitSourceActivationSlicing(ModelCodeGenerator& context,
                                         const Layer& layer, int32_t phase,
                                         const LayerTileInfo& tile_info);

// Whether the source's rows lie packed several to a word in the tiles'
// input buffers (the planner's packed source buffer).
bool SourceRowsPacked(const ModelCodeGenerator& context, const Layer& layer);

// Whether the packed zero padding's read, which walks the whole source
// region while its double buffer turns, keeps every loop's address span
// within the narrow-memory address field.
bool ZeroPaddingReadFits(const ModelCodeGenerator& context, const Layer& layer);

// The tile's window of the source: its data box, its z end moved by the
// input's z size less the output's when it ends at the output's last z.
model::TensorBox SourceWindow(const Layer& layer, const TileInfo& tile);

// The narrow words a zero-padding phase waits for on a tile: phase 0 its
// first packed row group (rows x packing / lane_count, exact, or up to the
// word its last row ends in, when that lies further), phase 1 the whole
// window from its start lane.
int32_t ZeroPaddingWords(int32_t phase, const model::TensorBox& window,
                         int32_t row_bytes, int32_t packing,
                         int32_t element_bytes, int32_t start, int32_t lanes);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_SOURCE_IMAGE_SLICING_H_
