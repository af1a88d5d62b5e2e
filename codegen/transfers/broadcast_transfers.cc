/*
 * Relays one tile's input buffer over the mesh as chains of neighbour transfers, in a column step
 * and a row step that share Prepare and AddTransfer. Prepare builds one send nest and one receive
 * nest, which serve all tiles of a step. The walks decide per tile whether it receives, sends or
 * does both; a relay's send waits on the counter its own receive advances. Advances gather in a
 * SyncFlagDelta instead of going straight to the mirror, so the column step runs first and its
 * delta is handed to the row step.
 */
#include "codegen/transfers/broadcast_transfers.h"

#include <optional>
#include <vector>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/tile_queries.h"
#include "codegen/transfers/mesh_transfer_steps.h"
#include "emit/instruction_list.h"
#include "support/check.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

using tiles::LoopNest;

// Counters are named after the side the data comes from, opposite to the direction of travel: the
// walk down (direction 3) uses counter 3, up (0) uses 5, right (1) uses 6 and left (2) uses 4. A
// walk's receive and its wait must use the same counter.
constexpr int32_t kFromAboveCounter = 3;
constexpr int32_t kFromBelowCounter = 5;
constexpr int32_t kFromRightCounter = 4;
constexpr int32_t kFromLeftCounter = 6;

// The source's input buffer cut to what the layer reads, the nests that
// send and receive it, and what one receive advances.
struct BroadcastStep {
  tiles::SyncFlagDelta delta;
  LoopNest send = {};
  LoopNest receive = {};
  int32_t advance = 0;
  TileCoord first = {};
  TileCoord last = {};
};

// Both steps call this with the same layer, table and source, so they move the same slice with the
// same nests.
BroadcastStep Prepare(const ModelCodeGenerator& context, const Layer& layer,
                      const LayerTileInfo& tile_info, const TileCoord& source) {
  const TileInfo& record = tile_info.rows.at(source.first).at(source.second);
  KORVEX_CHECK(!record.input_buffers.empty());
  // A copy, so that cutting the slice leaves the tile's record as it is. The slice must be set
  // before the send nest is built from the buffer.
  model::MemoryBuffer buffer = record.input_buffers.front();
  buffer.SetSlice(model::ClampBoxToLayer(
      layer.layer_proto(), layer.InputShape(0), buffer.allocated()));
  BroadcastStep step{tiles::SyncFlagDelta(context.config())};
  step.send = MeshTransferNest(
      buffer, tiles::ZBlockCount(layer, context.compile_target()));
  // Derived from the send nest, so a change to what is sent carries over to the receiving side and
  // to the advance computed from it.
  step.receive = ReceivingNest(step.send);
  step.advance = static_cast<int32_t>(step.receive.IterationsFromAttribute10());
  const TileInfo& first = FirstNonEmptySlice(context.parallelism(), tile_info);
  const TileInfo& last = LastNonEmptySlice(context.parallelism(), tile_info);
  step.first = {first.y, first.x};
  step.last = {last.y, last.x};
  return step;
}

// One tile's instruction: a receive from `direction` that advances
// `counter`, and/or a send on in `direction` after `waits`.
absl::Status AddTransfer(ModelCodeGenerator& context, BroadcastStep& step,
                         const TileCoord& tile, int32_t direction, bool receive,
                         int32_t counter,
                         const std::optional<tiles::SyncFlagAccess>& wait,
                         bool send) {
  // A relay fills this one instruction twice: the receive part first, then the send part.
  isa::InstructionProto instruction;
  const emit::InstructionEmitter& emitter = context.instruction_emitter();
  if (receive) {
    KORVEX_RETURN_IF_ERROR(emitter.ForwardOrMesh("", direction, step.receive,
                                                 instruction, {}, {}));
    // Only receiving tiles advance a counter, by the iterations of the receive nest; the sender's
    // own record is not touched.
    step.delta.AddOnTiles(context.parallelism(), counter, tile.first,
                          tile.second, std::nullopt, step.advance);
  }
  if (send) {
    // The wait belongs to the send alone. For the last tile of a walk the caller still passes one,
    // and it is dropped here because nothing is sent on.
    std::vector<tiles::SyncFlagAccess> waits;
    if (wait.has_value()) waits.push_back(*wait);
    KORVEX_RETURN_IF_ERROR(
        emitter.MeshDma("", direction, step.send, instruction, waits));
  }
  // Id and name are the same for all transfers, so tiles doing the same work can end up in one
  // instruction, such as tiles 2, 6 and 10 relaying to the right from column 1.
  emit::SetInstructionId(1, instruction);
  context.instruction_groups().Add(0, {tile, 0}, instruction);
  return absl::OkStatus();
}

void FlushReplicated(ModelCodeGenerator& context) {
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
}

}  // namespace

absl::StatusOr<tiles::SyncFlagDelta> EmitBroadcastTransfers(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info, const TileCoord& source) {
  // With one tile row per thread there is nothing to pass along a column; the row step receives a
  // delta without advances.
  if (context.parallelism().group_tile_rows() == 1) {
    return tiles::SyncFlagDelta(context.config());
  }
  BroadcastStep step = Prepare(context, layer, tile_info, source);
  const auto [p, c] = source;
  const int32_t s = step.last.first;
  // Down from the source to the last row with output.
  for (int32_t r = p; r <= s; ++r) {
    // When the source is in the last row it would neither receive nor send, so no instruction is
    // made. If the last row lies above the source, the loop does not run at all.
    if (r == p && p == s) continue;
    std::optional<tiles::SyncFlagAccess> wait;
    if (r > p) wait = ChunkWait(context, {r, c}, kFromAboveCounter);
    KORVEX_RETURN_IF_ERROR(AddTransfer(context, step, {r, c}, 3, r > p,
                                       kFromAboveCounter, wait, r < s));
  }
  FlushReplicated(context);
  const int32_t d = step.first.first;
  // Output that starts below the source was reached by the downward walk: source row 1 with output
  // from row 2 to 3 gives three instructions, for rows 1, 2 and 3.
  if (d > p) {
    FlushReplicated(context);
    return step.delta;
  }
  // Up from the source to the first row with output.
  for (int32_t r = d; r <= p; ++r) {
    if (r == d && d == p) continue;
    std::optional<tiles::SyncFlagAccess> wait;
    if (r < p) wait = ChunkWait(context, {r, c}, kFromBelowCounter);
    KORVEX_RETURN_IF_ERROR(AddTransfer(context, step, {r, c}, 0,
                                       r<p, kFromBelowCounter, wait, r> d));
  }
  FlushReplicated(context);
  return step.delta;
}

absl::Status EmitBroadcastTransfersSynced(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info, const TileCoord& source,
    const tiles::SyncFlagDelta& column_advances) {
  const int32_t columns = context.parallelism().group_tile_columns();
  if (columns == 1) {
    // No row transfer is left that would wait from the old counter values, so the column advances
    // can go in at once.
    context.sync_flags().Apply(column_advances);
    return absl::OkStatus();
  }
  BroadcastStep step = Prepare(context, layer, tile_info, source);
  const auto [p, source_column] = source;
  const int32_t chip_columns = context.id_manager().columns();
  // Row-major index over the whole chip, not the thread's columns: on a chip 4 columns wide (3, 1)
  // is 13.
  auto linear = [&](int32_t r, int32_t c) { return r * chip_columns + c; };
  const int32_t f = linear(step.first.first, step.first.second);
  const int32_t l = linear(step.last.first, step.last.second);
  // The source column's senders wait for what the column step brought.
  auto source_column_wait =
      [&](int32_t r) -> std::optional<tiles::SyncFlagAccess> {
    if (r > p) return ChunkWait(context, {r, source_column}, kFromAboveCounter);
    if (r < p) return ChunkWait(context, {r, source_column}, kFromBelowCounter);
    return std::nullopt;
  };

  for (int32_t r = step.first.first; r <= step.last.first; ++r) {
    for (int32_t c = source_column; c < columns; ++c) {
      // The index grows along the row, so the rest of the row lies past the last output too. With
      // last tile 13 and source column 1, tile 13 itself neither sends nor receives and is skipped
      // below.
      if (linear(r, c) > l) break;
      const bool send = c < columns - 1 && linear(r, c) < l;
      const bool receive = c > source_column;
      if (!send && !receive) continue;
      const std::optional<tiles::SyncFlagAccess> wait =
          c == source_column ? source_column_wait(r)
                             : ChunkWait(context, {r, c}, kFromLeftCounter);
      KORVEX_RETURN_IF_ERROR(AddTransfer(context, step, {r, c}, 1, receive,
                                         kFromLeftCounter, wait, send));
    }
  }
  // Flushed before the leftward walk, because a source-column tile can send both ways and needs a
  // separate instruction for each.
  FlushReplicated(context);
  for (int32_t r = step.first.first; r <= step.last.first; ++r) {
    for (int32_t c = 0; c <= source_column; ++c) {
      // Skips on instead of breaking, since the tiles before the first output are at the start of
      // the row. There is no cut at the last tile: with last tile 12 and source column 2, tile 13
      // holds no output but must relay to 12.
      if (linear(r, c) < f) continue;
      // The first tile with output ends the chain. With first tile 1 and source (0, 2), tile 1
      // receives without sending and tile 0 is left out.
      const bool send = c != 0 && linear(r, c) > f;
      const bool receive = c < source_column;
      if (!send && !receive) continue;
      const std::optional<tiles::SyncFlagAccess> wait =
          c == source_column ? source_column_wait(r)
                             : ChunkWait(context, {r, c}, kFromRightCounter);
      KORVEX_RETURN_IF_ERROR(AddTransfer(context, step, {r, c}, 2, receive,
                                         kFromRightCounter, wait, send));
    }
  }
  FlushReplicated(context);
  context.sync_flags().Apply(step.delta);
  context.sync_flags().Apply(column_advances);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
