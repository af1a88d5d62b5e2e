#ifndef KORVEX_CODEGEN_TRANSFERS_BROADCAST_TRANSFERS_H_
#define KORVEX_CODEGEN_TRANSFERS_BROADCAST_TRANSFERS_H_

// A broadcast whose input is one position in x and y (any depth) copies
// that input from a source tile to every tile holding output, neighbour to
// neighbour: first along the source's tile column (down, then up), then
// from that column along every tile row (right, then left). Every tile
// uses the source's buffer at the same addresses; a tile receives from one
// neighbour and relays to the next in one instruction. Instructions are
// made for the first thread and copied to the others.

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The column step from `source` (row, column) to the tile rows between
// the first and the last tile holding output. Returns the advances of its
// receives (counters 3 and 5): the row step's first senders wait on those
// counters from their values before this step, so the advances are applied
// only after the row step (EmitBroadcastTransfersSynced takes them).
// Emitter failures are returned; a source tile without an input buffer and
// a layer whose tiles hold no output are fatal.
absl::StatusOr<tiles::SyncFlagDelta> EmitBroadcastTransfers(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info, const TileCoord& source);

// The row step from the source's column, cut at the last tile holding
// output (in the chip's row-major order); then its own advances and
// `column_advances` are applied to the mirror.
absl::Status EmitBroadcastTransfersSynced(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info, const TileCoord& source,
    const tiles::SyncFlagDelta& column_advances);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_BROADCAST_TRANSFERS_H_
