#ifndef KORVEX_CODEGEN_LAYERS_POOLING_MAX_PARTIAL_SUM_START_H_
#define KORVEX_CODEGEN_LAYERS_POOLING_MAX_PARTIAL_SUM_START_H_

// A maximum that accumulates into each tile's wide "partial_sum" buffer
// starts from minus infinity, not from zero, when its values can be
// negative: every tile's narrow "max_pool_partial_sum_errata" buffer gets
// the 16-bit minus infinity of the layer's float type, which is then
// repeated over the wide buffer by one narrow-to-wide move per tile.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The fill word of data type 3 (bfloat16, 0xFF80) or 4 (half, 0xFC00):
// minus infinity in the low half, zero above. Other types are fatal.
uint32_t MinusInfinityWord(int32_t data_type);

// Writes the start into every tile of the tile array, each of which must
// carry both buffers (fatal otherwise). The mesh writes' and the moves'
// sync-flag increments are added to `delta`; the moves are left in
// instruction group 0 of (tile, 0) for the caller to flush. Failures of the
// writes and moves are returned unchanged.
absl::Status InitMaxPoolPartialSums(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles,
                                    tiles::SyncFlagDelta& delta);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_POOLING_MAX_PARTIAL_SUM_START_H_
