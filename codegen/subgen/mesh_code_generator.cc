/*
 * Moves the part that two tiles' buffers have in common from one row or column of the tile grid to
 * another over the mesh. MoveAlong does the shared work in phases: all sends, then the relays on
 * the tiles between, then all receives, each phase gathered in the instruction list and written
 * out before the next begins. The variants fill in the hooks. V1 relays through a double buffer in
 * narrow memory and keeps the sync-flag counters in step with the emitted passes; V2 forwards
 * without a relay buffer or counters.
 */
#include "codegen/subgen/mesh_code_generator.h"

#include <map>
#include <vector>

#include "codegen/subgen/sync_point.h"
#include "emit/instruction_list.h"
#include "emit/mesh_route.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/double_buffer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/nests/loop.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

// The LoopPosition of the double-buffer loop.
constexpr int kDoubleBufferPosition = 2;

// The slice of a buffer narrowed to `box`.
model::MemoryBuffer SlicedTo(model::MemoryBuffer buffer,
                             const model::TensorLayout& box) {
  // The buffer is taken by value, so the caller's own slice stays as it was.
  buffer.SetSlice(box);
  return buffer;
}

// Mesh DMAs address narrow memory by row: the walk is in the buffer's rows.
LoopNest NestOver(const model::MemoryBuffer& buffer) {
  LoopNest nest;
  tiles::InitRowsFromBuffer(nest, buffer, 1);
  return nest;
}

// Rows of whole z lines times the other extents (thread not counted).
int64_t MovedBytes(const model::TensorBox& overlap, int32_t element_bytes,
                   int32_t row_width) {
  // Each z line is rounded up on its own. With extents x 3, y 2, batch 1 and z 10, one-byte
  // elements and 8-byte rows, a line takes 16 bytes and the total is 96, not 60 rounded up to 64.
  return model::Extent(overlap.x) * model::Extent(overlap.y) *
         model::Extent(overlap.batch) *
         tiles::RoundUp(model::Extent(overlap.z) * element_bytes, row_width);
}

}  // namespace

// Turns (along, across) into grid coordinates, so the rest of the code need not know the
// direction: along 2 and across 5 is rows[2][5] for a row move and rows[5][2] for a column move. A
// position outside the grid is fatal.
const TileInfo& MeshCodeGenerator::TileAt(const LayerTileInfo& tiles,
                                          const Move& move, int32_t along,
                                          int32_t across) {
  const int32_t row = move.rows ? along : across;
  const int32_t column = move.rows ? across : along;
  KORVEX_CHECK(row >= 0 && row < static_cast<int32_t>(tiles.rows.size()));
  KORVEX_CHECK(column >= 0 &&
               column < static_cast<int32_t>(tiles.rows[row].size()));
  return tiles.rows[row][column];
}

// Only gathers the instruction for its tile; the program receives it when ReplicateAndFinalize
// closes the phase.
void MeshCodeGenerator::AddForTile(const TileCoord& tile,
                                   InstructionProto& instruction) {
  emit::SetInstructionId(1, instruction);
  const int32_t bank = 0;
  instruction_list().Add(0, tile, {&bank, 1}, instruction);
}

// Replication has to come first, as Finalize writes the list as it then stands to the program.
void MeshCodeGenerator::ReplicateAndFinalize(
    std::vector<InstructionProto>& program) {
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
}

absl::Status MeshCodeGenerator::MoveBetweenRows(
    const std::string& layer_name, const LayerTileInfo& tiles, int32_t from,
    int32_t to, const TileBufferCallback& source,
    const TileBufferCallback& destination,
    std::vector<InstructionProto>& program) {
  return MoveAlong(true, layer_name, tiles, from, to, source, destination,
                   program);
}

absl::Status MeshCodeGenerator::MoveBetweenColumns(
    const std::string& layer_name, const LayerTileInfo& tiles, int32_t from,
    int32_t to, const TileBufferCallback& source,
    const TileBufferCallback& destination,
    std::vector<InstructionProto>& program) {
  return MoveAlong(false, layer_name, tiles, from, to, source, destination,
                   program);
}

// Treats each position across the move as a lane of its own. The first loop finds the lane's
// overlap and sends it, keeping byte count and destination in `move`; the relay and receive phases
// work from these records. Equal `from` and `to`, or a null callback, is fatal.
absl::Status MeshCodeGenerator::MoveAlong(
    bool rows, const std::string& layer_name, const LayerTileInfo& tiles,
    int32_t from, int32_t to, const TileBufferCallback& source,
    const TileBufferCallback& destination,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(from != to);
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  Move move;
  move.rows = rows;
  move.to = to;
  if (rows) {
    // The direction also selects the flag pair through MeshRoute in V1, so sender, relays and
    // receiver must all use this one value.
    move.direction = from < to ? 3 : 0;
  } else {
    move.direction = from < to ? 1 : 2;
  }
  const int32_t across = rows ? parallelism().group_tile_columns()
                              : parallelism().group_tile_rows();
  if (across < 1) return absl::OkStatus();
  // An empty buffer and 0 bytes mark a lane that sends nothing. The later phases test for exactly
  // these, so that no tile waits for data that was never sent.
  move.saved.assign(across, model::MemoryBuffer(1, 0, model::TensorLayout()));
  move.bytes.assign(across, 0);
  const int32_t row_width = config().tile_config().narrow_memory_row_bytes();
  const emit::InstructionEmitter& emitter = instruction_emitter();

  bool sent = false;
  for (int32_t k = 0; k < across; ++k) {
    const TileInfo& source_tile = TileAt(tiles, move, from, k);
    model::MemoryBuffer s = source(source_tile);
    const model::MemoryBuffer d = destination(TileAt(tiles, move, to, k));
    // Only what the source holds and the destination wants is moved; a lane without such a part is
    // left out.
    const model::TensorLayout overlap =
        model::TensorBoxIntersect(s.slice(), d.slice());
    if (overlap.box.empty()) continue;
    s.SetSlice(overlap);
    // Built after the slice is narrowed, so the walk covers the overlap and not the whole source
    // slice.
    LoopNest nest = NestOver(s);
    PrepareNest(move, nest);
    InstructionProto send;
    KORVEX_RETURN_IF_ERROR(emitter.MeshDma("", move.direction, nest, send, {}));
    AddForTile(PositionOf(source_tile), send);
    Sent(move, PositionOf(source_tile), nest);
    move.bytes[k] = MovedBytes(overlap.box, s.element_bytes, row_width);
    // Kept for the receive loop, which walks the same box in the destination's own rows.
    move.saved[k] = SlicedTo(d, overlap);
    sent = true;
  }
  // Nothing has been gathered at this point, so the move ends with the program unchanged and
  // without the wait in Finish.
  if (!sent) return absl::OkStatus();
  ReplicateAndFinalize(program);

  const int32_t step = from < to ? 1 : -1;
  // Both ends are left out: from 4 to 1 gives 3 and 2, in the order the data meets them.
  // Neighbours give an empty list and need no relay phase.
  for (int32_t i = from + step; i != to; i += step) move.between.push_back(i);
  if (!move.between.empty()) {
    KORVEX_RETURN_IF_ERROR(PassThrough(move, tiles, program));
  }

  for (int32_t k = 0; k < across; ++k) {
    const model::MemoryBuffer& saved = move.saved[k];
    if (saved.allocated().box.empty()) continue;
    LoopNest nest = NestOver(saved);
    PrepareNest(move, nest);
    InstructionProto receive;
    KORVEX_RETURN_IF_ERROR(
        emitter.ForwardOrMesh("", move.direction, nest, receive, {}, {}));
    const TileCoord tile = PositionOf(TileAt(tiles, move, to, k));
    AddForTile(tile, receive);
    Received(move, tile, nest);
  }
  ReplicateAndFinalize(program);
  return Finish(layer_name, move, program);
}

// Adds to the tracked counter of one tile, wrapping at the flag's width: with a mask of 15, 14 + 5
// becomes 3. The sum is unsigned because signed overflow would be undefined. Later relays compute
// the values they wait for from this counter, so it must grow by what the emitted instruction
// really counts.
void MeshCodeGeneratorV1::AdvanceFlag(int32_t flag, const TileCoord& tile,
                                      int64_t count) {
  int32_t& value =
      sync_flags().mutable_tile_counters().At(flag, tile.first, tile.second, 0);
  value = static_cast<int32_t>(
      (static_cast<uint32_t>(value) + static_cast<uint32_t>(count)) &
      sync_flags().tile_mask());
}

// Must run before the instruction is emitted and before Sent or Received counts, since both read
// the sync point from this nest. Row moves keep the position the nest came with.
void MeshCodeGeneratorV1::PrepareNest(const Move& move, LoopNest& nest) {
  if (!move.rows) MoveSyncPoint(nest, tiles::kOutsideLoopPosition);
}

// Tracks the outgoing flag for column moves only; row moves leave the counter alone.
void MeshCodeGeneratorV1::Sent(const Move& move, const TileCoord& tile,
                               const LoopNest& nest) {
  if (move.rows) return;
  AdvanceFlag(emit::MeshRoute::OutgoingFlag(move.direction), tile,
              nest.IterationsFromAttribute10());
}

// The receiving counterpart of Sent, on the incoming flag of the same direction.
void MeshCodeGeneratorV1::Received(const Move& move, const TileCoord& tile,
                                   const LoopNest& nest) {
  if (move.rows) return;
  AdvanceFlag(emit::MeshRoute::IncomingFlag(move.direction), tile,
              nest.IterationsFromAttribute10());
}

// For every lane with data and every tile between, emits one instruction that both receives into
// the tile's relay buffer and sends from it. Its waits are worked out from the tracked counters,
// which are advanced afterwards, so lanes and tiles must be handled in program order.
absl::Status MeshCodeGeneratorV1::PassThrough(
    const Move& move, const LayerTileInfo& tiles,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(!tiles.rows.empty() && !tiles.rows[0].empty());
  (void)NarrowBuffer(tiles.rows[0][0], NarrowMemoryBufferKind::kRelayTemporary);
  const int32_t row_width = config().tile_config().narrow_memory_row_bytes();
  // Fatal unless a power of two: 32 & 31 is 0 and passes, 48 & 47 is 32 and does not.
  KORVEX_CHECK(row_width > 0 && (row_width & (row_width - 1)) == 0);
  const int32_t sent_flag = emit::MeshRoute::OutgoingFlag(move.direction);
  const int32_t received_flag = emit::MeshRoute::IncomingFlag(move.direction);
  const uint32_t mask = sync_flags().tile_mask();
  for (size_t k = 0; k < move.bytes.size(); ++k) {
    if (move.bytes[k] == 0) continue;
    for (int32_t along : move.between) {
      const TileInfo& relay_tile =
          TileAt(tiles, move, along, static_cast<int32_t>(k));
      const TileCoord tile = PositionOf(relay_tile);
      const model::MemoryBuffer& relay =
          NarrowBuffer(relay_tile, NarrowMemoryBufferKind::kRelayTemporary);
      LoopNest nest;
      tiles::InitNestByRow(nest, relay);
      tiles::AddDoubleBufferLoopsForGeometry(
          nest, relay, static_cast<int32_t>(move.bytes[k]));
      // Puts the sync point on the double-buffer loop; the pass count further down is read at the
      // same position, so the two must change together.
      MoveSyncPoint(nest, kDoubleBufferPosition);
      KORVEX_CHECK(sync_flags().tile_half_mask() >= 1);
      // The awaited value is the counter plus delta, wrapped like the counter itself: at counter 0
      // with a mask of 15, a delta of -1 gives 15.
      auto condition = [&](int32_t flag, int32_t delta) {
        emit::SyncFlagAccess access;
        access.counter = flag;
        access.kind = 1;
        access.first_value = static_cast<int32_t>(
            (static_cast<uint32_t>(sync_flags().tile_counters().At(
                 flag, tile.first, tile.second, 0)) +
             static_cast<uint32_t>(delta)) &
            mask);
        access.second_value = 1;
        access.loop_attribute = tiles::kSyncProduceKind;
        return access;
      };
      // Each half is refilled once the send before has taken it; the
      // relays before on this tile, in any direction, may have left their
      // last passes in the buffer, so the first pass waits for all their
      // sends.
      const int32_t whole_nest = MarkWholeNest(nest);
      auto all_sent = [&](int32_t flag) {
        emit::SyncFlagAccess access = condition(flag, 0);
        access.second_value = 0;
        access.loop_attribute = whole_nest;
        return access;
      };
      // These values must be taken before the counters advance below; otherwise the instruction
      // would wait for passes it has yet to make itself. With the outgoing counter at 5, the first
      // condition starts from 4 and the second asks for 5.
      std::vector<emit::SyncFlagAccess> frees = {condition(sent_flag, -1),
                                                 all_sent(sent_flag)};
      // Each relay stores the drain count of its time under its direction. A different count now
      // means that all tiles have drained since, so that relay needs no further wait.
      const int64_t fences = sync_flags().all_tile_drains();
      std::map<int32_t, int64_t>& relayed = relay_directions_[tile];
      for (const auto& [other, fenced] : relayed) {
        // This direction's earlier sends are already covered by the second entry of frees.
        if (other == move.direction || fenced != fences) continue;
        frees.push_back(all_sent(emit::MeshRoute::OutgoingFlag(other)));
      }
      relayed[move.direction] = fences;
      // Data can be sent on only after it has come in, so the first awaited value is one above the
      // incoming counter: at 5 it is 6.
      const emit::SyncFlagAccess arrived = condition(received_flag, 1);
      InstructionProto instruction;
      // Both calls fill the same instruction: the receiving side waits for free halves, the
      // sending side for arrived data.
      KORVEX_RETURN_IF_ERROR(instruction_emitter().ForwardOrMesh(
          "", move.direction, nest, instruction, {}, frees));
      KORVEX_RETURN_IF_ERROR(instruction_emitter().MeshDma(
          "", move.direction, nest, instruction, {&arrived, 1}));
      AddForTile(tile, instruction);
      // Each pass is received once and sent on once, so both counters grow by the same number.
      const int64_t passes =
          nest.IterationsFromAttribute(kDoubleBufferPosition);
      AdvanceFlag(received_flag, tile, passes);
      AdvanceFlag(sent_flag, tile, passes);
    }
  }
  ReplicateAndFinalize(program);
  return absl::OkStatus();
}

absl::Status MeshCodeGeneratorV1::Finish(
    const std::string& layer_name, const Move& move,
    std::vector<InstructionProto>& program) {
  // The two arrays must keep equal lengths. With different ones the conditional below would turn
  // them into pointers and lose the element count.
  static constexpr int32_t kRowFlags[] = {3, 5, 7, 9};
  static constexpr int32_t kColumnFlags[] = {6, 4, 8, 10};
  return WaitSyncFlagsOnAllTiles(layer_name,
                                 move.rows ? kRowFlags : kColumnFlags, program);
}

// Emits one forwarding instruction per lane and tile between. The nest asks for no relay buffer
// and the access lists stay empty, so there is nothing to track on the tiles passed.
absl::Status MeshCodeGeneratorV2::PassThrough(
    const Move& move, const LayerTileInfo& tiles,
    std::vector<InstructionProto>& program) {
  for (size_t k = 0; k < move.saved.size(); ++k) {
    const model::MemoryBuffer& saved = move.saved[k];
    // Lanes that sent nothing still have the empty placeholder from MoveAlong.
    if (saved.slice().box.empty()) continue;
    LoopNest nest;
    nest.address_mode = 3;
    // One loop over the rows that the overlap takes in the destination buffer. Nothing in the nest
    // depends on the tile, so all relays of a lane share it.
    tiles::AddIterationLoop(nest, saved.RequiredRows(saved.slice()));
    nest.forward = true;
    for (int32_t along : move.between) {
      InstructionProto instruction;
      KORVEX_RETURN_IF_ERROR(instruction_emitter().ForwardOrMesh(
          "", move.direction, nest, instruction, {}, {}));
      AddForTile(
          PositionOf(TileAt(tiles, move, along, static_cast<int32_t>(k))),
          instruction);
    }
  }
  ReplicateAndFinalize(program);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
