#ifndef KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_Z_SPLIT_H_
#define KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_Z_SPLIT_H_

// Convolutions whose output gives different tiles different ranges of
// output channels. Each tile holding data needs only the z-out blocks of
// its own channels: it receives them from the ring by a receive of its
// own, and the sending side feeds the tiles one after the other, from the
// host's parameter stream or from the tiles caching the layer's blocks.
// The tiles are walked as the parameter stream is laid out: the first tile
// group, rows outer, columns inner.

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the per-tile road can serve the z-split layer. Its parameters
// must be loaded once (both supplies send a tile's blocks once). The tiles
// holding data, walked as above, must take the output channels in order
// from channel 0, each tile from a z-out block boundary (so each tile's
// blocks are the next ones of the layer's packed parameters), and all the
// same number of blocks (the per-tile counters advance by one amount for
// the layer). Streamed, each tile's blocks must fill whole parameter rows,
// as the stream hands rows to one tile at a time; cached (not in place),
// the cached pieces must hold exactly the rows the tiles take.
bool CoversZSplitConvolution(const ModelCodeGenerator& context,
                             const Layer& layer);

// The ring receives of a z-split layer on `channel`: for every tile holding
// data, ceil(its z extent / block) z-out blocks into its own parameter
// buffer (split by `row_layout_size` elements), their prologue rows into
// its own scale/bias buffer, each sync block waiting on `ring_references`.
// Tiles without data receive nothing. Returns the receives' delta; a failed
// receive is returned unchanged. A tile holding data without a parameter buffer
// is fatal.
absl::StatusOr<tiles::SyncFlagDelta> ReceiveZSplitParameters(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info, int32_t row_layout_size, int32_t channel,
    absl::Span<const tiles::SyncFlagRef> ring_references);

// The sending side on `channel`: with a caching entry, each tile's share of
// the cached pieces from the tiles holding them over the ring; otherwise
// the layer's stream from the host, fed tile by tile. Any failure is
// INTERNAL "Compiler internal error.".
absl::Status SupplyZSplitParameters(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tile_info,
                                    int32_t channel);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_Z_SPLIT_H_
