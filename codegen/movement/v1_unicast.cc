// Moves between tiles: every piece travels narrow memory -> the
// producer's staging buffer (13) -> ring -> the consumer's receive buffer
// (14) -> narrow memory, four instructions in the stages 3, 2, 1, 0 of the
// instruction list, so that within a pair the receive side comes first.
//
// Flags of the road: 11 counts the consumer's copies out of its receive
// buffer and 14 its ring receives; 13 counts the producer's copies into
// its staging buffer and 16 its ring sends; 17 (every tile) and global
// counter 5 count ring transfers.

#include "absl/strings/str_cat.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/sync_point.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

namespace {

// Stages of the instruction list.
constexpr int32_t kDrainStage = 0;
constexpr int32_t kReceiveStage = 1;
constexpr int32_t kSendStage = 2;
// The send is listed ahead of the fill it depends on; its wait on flag 13, not its place in the
// list, holds it back.
constexpr int32_t kFillStage = 3;

std::string TileName(const TileInfo& tile) {
  return absl::StrCat("Tile[", tile.y, "][", tile.x, "]");
}

// Changes only the box of the slice, on a copy; the rest of the slice's layout and the caller's
// buffer stay as they are.
model::MemoryBuffer WithSlice(const model::MemoryBuffer& buffer,
                              const model::TensorBox& box) {
  model::MemoryBuffer result = buffer;
  model::TensorLayout slice = buffer.slice();
  slice.box = box;
  result.SetSlice(slice);
  return result;
}

// Both ends of an interval are inclusive: 0..7 and 4..11 meet in 4..7, while 0..3 and 4..7 give
// first 4 and last 3, which becomes the empty interval. Callers test the result with empty()
// before they cut a slice to it.
model::TensorBox Intersect(const model::TensorBox& a,
                           const model::TensorBox& b) {
  model::TensorBox result = a;
  for (int d = 0; d < 5; ++d) {
    model::Interval& r = model::BoxInterval(result, d);
    const model::Interval& y = model::BoxInterval(b, d);
    r.first = std::max(r.first, y.first);
    r.last = std::min(r.last, y.last);
    if (r.last < r.first) r = model::kEmptyInterval;
  }
  return result;
}

// A piece's walk on the narrow side of a narrow-wide transfer: in rows, as
// narrow-wide streams address narrow memory, except the narrow-to-wide form
// of chips with byte narrow addressing.
LoopNest NestOver(const model::MemoryBuffer& piece, bool byte_addressed) {
  LoopNest nest;
  if (byte_addressed) {
    tiles::InitFromBuffer(nest, piece, 1);
  } else {
    tiles::InitRowsFromBuffer(nest, piece, 1);
  }
  return nest;
}

}  // namespace

// Counters wrap at the tile mask, so the sum is taken in unsigned arithmetic and masked: with a
// mask of 15, 14 plus 3 becomes 1.
void TensorMovementCodeGeneratorV1::AdvanceTile(int32_t flag,
                                                const TileCoord& tile,
                                                int64_t count) {
  int32_t& value =
      sync_flags().mutable_tile_counters().At(flag, tile.first, tile.second, 0);
  value = static_cast<int32_t>(
      (static_cast<uint32_t>(value) + static_cast<uint32_t>(count)) &
      sync_flags().tile_mask());
}

// Adds the consumer's half of a transfer, the drain to narrow memory and the ring receive, to the
// instruction list; the caller finalizes the list. Both instructions share the staged loops, but
// the sync point moves to the half-buffer position only after the drain has been encoded with
// them. The drain's own sync point is innermost, so flag 11 counts rows while flag 14 counts
// passes.
absl::Status TensorMovementCodeGeneratorV1::ReceiveFromRing(
    const TileInfo& consumer, const model::MemoryBuffer& piece) {
  const TileCoord k{consumer.y, consumer.x};
  const model::TensorMemoryBuffer& receive = RingReceiveBuffer(consumer);
  const int32_t bytes = static_cast<int32_t>(PieceBytes(piece));
  LoopNest staged = MakeDoubleBufferedCopyLoops(receive, bytes);
  LoopNest drain = NestOver(piece, false);
  MoveSyncPoint(drain, tiles::kInnermostLoopPosition);

  CheckTileDistance(1);
  InstructionProto copy;
  // Each drain pass waits for one more receive than the last: with flag 14 at 5, the first pass
  // waits for 6 and the second for 7.
  KORVEX_RETURN_IF_ERROR(instruction_emitter().WideToNarrow(
      "", staged, drain,
      {TileCondition(ring_flags::kReceiveA,
                     int64_t{Current(ring_flags::kReceiveA, k)} + 1, 1,
                     tiles::kPosition2Kind)},
      {}, copy));
  emit::SetInstructionId(1, copy);
  instruction_list().Add(kDrainStage, k, {0}, copy);

  MoveSyncPoint(staged, kDoubleBufferPosition);
  // The receive may run one half ahead of the drain. A half drains as many
  // rows as it holds of the piece, which may be fewer than fit: the credit
  // counts those. The half the first pass fills may be the one the
  // piece before ended in: it waits for all of that piece's drains.
  const int32_t unit = model::ExactDivide(
      geometry_product(), memory_buffer_converter_->narrow_row_bytes);
  // With 32 narrow rows to a wide row and 2 wide rows to a half, a full half is 64 drains, but a
  // piece of 20 rows has a credit of 20. If flag 11 stands at 100 and the credit is 64, the passes
  // wait for 36, 100 and 164; the third reuses the first pass's half, so it needs this piece's
  // first 64 drains.
  const int64_t credit =
      std::min<int64_t>(int64_t{unit} * receive.RowsPerBuffer(),
                        drain.IterationsFromAttribute10());
  const int64_t distance =
      std::min<int64_t>(credit, sync_flags().tile_half_mask());
  CheckTileDistance(distance);
  const int64_t drained = Current(ring_flags::kDrain, k);
  // The step of 0 keeps the target at the count on entry, so this wait does not move on with the
  // passes as the credit wait does.
  tiles::SyncFlagAccess all_drained =
      TileCondition(ring_flags::kDrain, drained, 0, MarkWholeNest(staged));
  InstructionProto ring;
  KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToWide(
      "", /*consumer=*/false, staged, ring,
      {TileCondition(ring_flags::kDrain, drained - distance,
                     static_cast<int32_t>(credit), tiles::kPosition2Kind),
       all_drained}));
  instruction_list().Add(kReceiveStage, k, {0}, ring);

  // Advanced only after both instructions have read the flags, so their targets start from the
  // state before this piece and the next receive on this tile starts after it.
  AdvanceTile(ring_flags::kDrain, k, drain.IterationsFromAttribute10());
  AdvanceTile(ring_flags::kReceiveA, k, staged.IterationsFromAttribute10());
  return absl::OkStatus();
}

// Adds the producer's half, the ring send and the fill of the staging buffer, to the instruction
// list. The narrow walk follows piece, while the staged loops and so the number of passes follow
// bytes; the two must describe the same amount of data. One call is one ring transfer, however
// many destinations are set.
absl::Status TensorMovementCodeGeneratorV1::SendToRing(
    const TileInfo& producer, const model::MemoryBuffer& piece, int64_t bytes,
    const TileSet& destinations, const std::optional<SendHook>& send_hook,
    std::vector<InstructionProto>& program,
    tiles::SyncFlagDelta* producer_delta) {
  const TileCoord p{producer.y, producer.x};
  LoopNest staged = MakeDoubleBufferedCopyLoops(RingStagingBuffer(producer),
                                                static_cast<int32_t>(bytes));
  MoveSyncPoint(staged, kDoubleBufferPosition);
  MoveRingTokenPoint(staged, tiles::kOutsideLoopPosition);

  CheckTileDistance(1);
  InstructionProto send;
  // The ring token makes transfers take turns: with flag 17 at 4 this send waits for 4, and the
  // next one emitted waits for 5. The fill wait goes pass by pass: with flag 13 at 5, the passes
  // wait for 6, then 7.
  KORVEX_RETURN_IF_ERROR(instruction_emitter().WideToRing(
      "", staged, destinations, 0,
      {TileCondition(ring_flags::kRingToken, Current(ring_flags::kRingToken, p),
                     1, tiles::kSecondSyncProduceKind),
       TileCondition(ring_flags::kFill,
                     int64_t{Current(ring_flags::kFill, p)} + 1, 1,
                     tiles::kPosition2Kind)},
      send));
  // The hook runs before the send joins the list. Whatever it appends to program comes ahead of
  // this transfer's own instructions, which reach program only at Finalize.
  if (send_hook.has_value()) {
    KORVEX_RETURN_IF_ERROR((*send_hook)(piece, producer, send, program));
  }
  instruction_list().Add(kSendStage, p, {0}, send);

  // The token wait belongs to the send alone, so its mark is removed before the fill reuses the
  // same loops.
  staged.ClearAttribute(tiles::kSecondSyncProduceKind);
  const LoopNest narrow =
      NestOver(piece, config().tile_config().has_byte_narrow_addressing());
  // Each half is refilled once the send before has taken it; the piece
  // before may have ended in the half the first pass fills, so that pass
  // waits for all its sends.
  const int64_t sent = Current(ring_flags::kSend, p);
  InstructionProto fill;
  // With flag 16 at 3, the passes wait for 2, 3 and 4: the third refills the first pass's half and
  // needs this piece's first send to have left. The second condition holds the target at 3 for the
  // earlier pieces.
  KORVEX_RETURN_IF_ERROR(instruction_emitter().NarrowToWide(
      "", narrow, std::nullopt, staged, {},
      {TileCondition(ring_flags::kSend, sent - 1, 1, tiles::kPosition2Kind),
       TileCondition(ring_flags::kSend, sent, 0, MarkWholeNest(staged))},
      0, fill));
  instruction_list().Add(kFillStage, p, {0}, fill);

  const int64_t passes = staged.IterationsFromAttribute10();
  // With a delta, the flags keep their old values, and a second send from the same tile before the
  // delta is applied would wait on stale counts. Without one, the next send from this tile
  // continues from here.
  if (producer_delta != nullptr) {
    for (int32_t flag : {ring_flags::kFill, ring_flags::kSend}) {
      producer_delta->tile_counters().At(flag, p.first, p.second, 0) +=
          static_cast<int32_t>(passes);
    }
  } else {
    AdvanceTile(ring_flags::kFill, p, passes);
    AdvanceTile(ring_flags::kSend, p, passes);
  }
  // Advanced at once even when a delta is given, because the next producer's send takes its token
  // from this count.
  sync_flags().Advance(ring_flags::kRingToken, 1);
  sync_flags().AdvanceGlobal(ring_flags::kRingTokens, 1);
  return absl::OkStatus();
}

// Tells whether each tile of every group has a record and both ring buffers, whether or not a
// given move would send from it or receive on it. The emitters below do not ask this themselves.
// Bounds are checked before the record is read, as the rows may be fewer or shorter than the grid.
bool TensorMovementCodeGeneratorV1::CanEmitUnicast(
    const LayerTileInfo& tiles) const {
  auto has = [](const TileInfo& tile, WideMemoryBufferKind kind) {
    const auto found = tile.wide_buffers.find(kind);
    return found != tile.wide_buffers.end() && !found->second.empty();
  };
  for (int32_t group = 0; group < parallelism().group_count(); ++group) {
    for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
      for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
        const TileCoord tile = GroupTile(group, r, c);
        if (tile.first >= static_cast<int32_t>(tiles.rows.size()) ||
            tile.second >=
                static_cast<int32_t>(tiles.rows[tile.first].size())) {
          return false;
        }
        const TileInfo& record = tiles.rows[tile.first][tile.second];
        if (!has(record, WideMemoryBufferKind::kRingDoubleBuffered) ||
            !has(record, WideMemoryBufferKind::kRingDoubleBufferedConsumeA)) {
          return false;
        }
      }
    }
  }
  return true;
}

absl::Status TensorMovementCodeGeneratorV1::EmitUnicast(
    absl::string_view name, const LayerTileInfo& tiles, const TileView& source,
    const TileView& destination, SendHook send_hook,
    std::vector<InstructionProto>& program) {
  (void)name;
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  const int32_t rows = parallelism().group_tile_rows();
  const int32_t columns = parallelism().group_tile_columns();
  TileSet mask = NoEndpoints();
  for (int32_t dr = 0; dr < rows; ++dr) {
    for (int32_t dc = 0; dc < columns; ++dc) {
      const model::MemoryBuffer to = destination({dr, dc});
      if (!HoldsPiece(to)) continue;
      for (int32_t sr = 0; sr < rows; ++sr) {
        for (int32_t sc = 0; sc < columns; ++sc) {
          const model::MemoryBuffer from = source({sr, sc});
          if (!HoldsPiece(from)) continue;
          const model::TensorBox overlap =
              Intersect(from.slice().box, to.slice().box);
          if (overlap.empty()) continue;
          const model::MemoryBuffer sent = WithSlice(from, overlap);
          const model::MemoryBuffer received = WithSlice(to, overlap);
          // A piece already in place stays.
          if (sr == dr && sc == dc && model::SameLayout(sent, received)) {
            continue;
          }
          for (int32_t group = 0; group < parallelism().group_count();
               ++group) {
            const TileCoord p = GroupTile(group, sr, sc);
            const TileCoord k = GroupTile(group, dr, dc);
            const TileInfo& producer = Record(tiles, p.first, p.second);
            const TileInfo& consumer = Record(tiles, k.first, k.second);
            // The mask is reused across pairs, so the previous consumer's bit must be cleared or
            // it would be addressed too.
            std::fill(mask.begin(), mask.end(), false);
            mask[EndpointBit(k)] = true;
            KORVEX_VLOG(7) << "unicast: " << TileName(producer) << " -> "
                           << TileName(consumer);
            KORVEX_RETURN_IF_ERROR(ReceiveFromRing(consumer, received));
            // The byte count comes from the received slice, the same one ReceiveFromRing sizes its
            // loops by, so both ends make their passes over equal amounts.
            KORVEX_RETURN_IF_ERROR(SendToRing(producer, sent,
                                              PieceBytes(received), mask,
                                              send_hook, program, nullptr));
          }
          // Finalized once per pair, after all groups have added theirs, so the stages order the
          // instructions of one pair and not of the whole move.
          instruction_list().Finalize(program);
        }
      }
    }
  }
  return absl::OkStatus();
}

// Each source piece leaves in a single send to the mask of all tiles that have a destination
// piece, while the receives are added target by target. Unlike EmitUnicast, it has no shortcut for
// a piece already in place: a source that is also a target receives its overlap over the ring.
absl::Status TensorMovementCodeGeneratorV1::EmitBroadcast(
    absl::string_view name, const LayerTileInfo& tiles, const TileView& source,
    const TileView& destination, std::vector<InstructionProto>& program) {
  (void)name;
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  const int32_t rows = parallelism().group_tile_rows();
  const int32_t columns = parallelism().group_tile_columns();
  TileSet mask = NoEndpoints();
  std::vector<TileCoord> targets;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      if (!HoldsPiece(destination({r, c}))) continue;
      mask[EndpointBit({r, c})] = true;
      targets.push_back({r, c});
    }
  }
  // The sources' fills and sends are counted from the flags as they were
  // when the call began.
  tiles::SyncFlagDelta delta(config());
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      const model::MemoryBuffer from = source({r, c});
      if (!HoldsPiece(from)) continue;
      for (const TileCoord& target : targets) {
        const model::MemoryBuffer to = destination(target);
        const model::TensorBox overlap =
            Intersect(to.slice().box, from.slice().box);
        if (overlap.empty()) continue;
        // This advances the target's flags 11 and 14 right away, so its receive from the next
        // source waits for this one to drain.
        KORVEX_RETURN_IF_ERROR(
            ReceiveFromRing(Record(tiles, target.first, target.second),
                            WithSlice(to, overlap)));
      }
      KORVEX_RETURN_IF_ERROR(SendToRing(Record(tiles, r, c), from,
                                        PieceBytes(from), mask, std::nullopt,
                                        program, &delta));
      instruction_list().Finalize(program);
    }
  }
  // Each source sent once, so no condition above needed these counts; later calls do.
  sync_flags().Apply(delta);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
