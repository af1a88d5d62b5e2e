// A packed host stream into a list of tiles on chips with virtual
// channels: the stream is staged once in memory a, the scalar core pushes
// each tile's piece to that tile alone, and the tiles store it in
// high-bandwidth ring packets: directly where the piece is aligned to the
// packet's row group, else through the tile's aligned intermediate buffer
// and a narrow-to-narrow copy.

#include <string>

#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "codegen/subgen/tile_callbacks.h"
#include "loops/builders/double_buffer_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/builders/tile_region.h"
#include "memory/buffer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

}  // namespace

// Emits the copies out of the staging buffers first and the ring receives after them; flags tie
// the two together. A piece that can take the packets directly is received in place, without a
// copy or a wait. The returned delta holds both parts and is left for the caller to apply.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitHighBandwidthRingToNarrow(
    absl::string_view name, const LayerTileInfo& tiles,
    absl::Span<const int32_t> channels, const RecordView& destination,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(destination != nullptr);
  // Through wide memory when tile [0][0] has the relay's wide buffer.
  const bool via_wide =
      TileRecordAt(tiles, 0, 0)
          .wide_buffers.count(WideMemoryBufferKind::kNmToNmRelay);
  const auto piece_at = [&](const TileCoord& t) {
    return destination(TileRecordAt(tiles, t.first, t.second));
  };
  // The intermediate buffer of a tile that cannot take the packets
  // directly.
  const auto intermediate = [&](const TileCoord& t) {
    const TileInfo& tile = TileRecordAt(tiles, t.first, t.second);
    const auto found =
        tile.narrow_buffers.find(NarrowMemoryBufferKind::kRingDoubleBuffered);
    // Tiles that receive directly may lack this buffer, so the lambda must be called just for
    // tiles with a staged piece.
    KORVEX_CHECK(found != tile.narrow_buffers.end());
    return found->second;
  };
  // Hides directly received pieces from the copy generators by giving them an empty buffer. The
  // copy step and the receive loop both test HasSecond, and they have to agree, or a piece would
  // be copied from a buffer that nothing fills.
  const auto staged_piece = [&](const TileCoord& t) {
    const model::MemoryBuffer piece = piece_at(t);
    if (bandwidth_mode_.HasSecond(piece)) {
      return model::MemoryBuffer(0, 0, model::TensorLayout{});
    }
    return piece;
  };

  tiles::SyncFlagDelta delta(config());
  if (via_wide) {
    KORVEX_ASSIGN_OR_RETURN(delta, RelayThroughWide(name, tiles, destination,
                                                    staged_piece, program));
  } else {
    const tiles::SyncFlagRef arrived =
        RelativeWait(ring_flags::kReceiveA, 1, 1, tiles::kPosition2Kind);
    KORVEX_ASSIGN_OR_RETURN(
        delta,
        narrow_to_narrow_code_generator_->CopyFromDoubleBuffer(
            std::string(name),
            [&](const TileCoord& t) {
              // The piece is tested before the intermediate buffer is looked up, as the lookup's
              // check would fail on a tile that has none.
              return HoldsPiece(staged_piece(t))
                         ? model::MemoryBuffer(intermediate(t))
                         : model::MemoryBuffer(0, 0, model::TensorLayout{});
            },
            staged_piece, kDoubleBufferPosition, {&arrived, 1}, {}, program));
  }
  // The staged receive refills a half once its copy out has taken it: the
  // narrow-to-narrow copy's passes (flag 19), or the copies into wide
  // memory (flag 13).
  const int32_t copied_flag =
      via_wide ? ring_flags::kFill : ring_flags::kStagedCopyOut;

  for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
      const TileCoord t{r, c};
      const model::MemoryBuffer piece = piece_at(t);
      if (!HoldsPiece(piece)) continue;
      InstructionProto receive;
      tiles::RingLoopNest nest;
      // The destination is the final place here and no half is used twice, so the receive waits
      // for no copy.
      if (bandwidth_mode_.HasSecond(piece)) {
        tiles::InitNestByRow(nest, piece);
        tiles::AddSourceTileLoops(nest, piece, bandwidth_mode_.RowsFor(piece),
                                  std::nullopt, false, false);
        MoveSyncPoint(nest, tiles::kInnermostLoopPosition);
        KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
            "", false, nest, receive, channels, {}));
      } else {
        const model::MemoryBuffer staging = intermediate(t);
        // Reported as a status, not a failed check. The copies are already in the program by then,
        // so a failed call leaves it partly written.
        if (!bandwidth_mode_.IsHighBandwidthAligned(staging)) {
          return LayerStatus(
              absl::StatusCode::kInvalidArgument, name,
              "Intermediate buffer MUST be aligned for high bandwidth mode");
        }
        tiles::InitNestByRow(nest, staging);
        // The loops run over the small staging buffer, but the length is that of the whole piece,
        // so the receive goes through the two halves as often as the piece needs.
        tiles::AddDoubleBufferLoops(nest, staging,
                                    bandwidth_mode_.RowsFor(staging),
                                    static_cast<int32_t>(PieceBytes(piece)));
        MoveSyncPoint(nest, kDoubleBufferPosition);
        CheckTileWaitDistance(sync_flags(), 1);
        // Starts one below the count from before this transfer, since the new copies are still in
        // the delta. With a count of 6 the first pass needs 5 and goes ahead, filling a half
        // before any new copy has run.
        const emit::SyncFlagAccess copied_out = TileFlagCondition(
            sync_flags(), copied_flag,
            int64_t{sync_flags().tile_counters().At(copied_flag, r, c, 0)} - 1,
            1, tiles::kPosition2Kind);
        KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
            "", false, nest, receive, channels, {&copied_out, 1}));
      }
      // Direct receives are counted as well as staged ones, so later waits on this flag see the
      // arrival whichever way a piece came in.
      delta.AddOnTiles(parallelism(), ring_flags::kReceiveA, r, c, std::nullopt,
                       static_cast<int32_t>(nest.IterationsFromAttribute10()));
      instruction_list().Add(0, t, {0}, receive);
    }
  }
  // The loops above cover the positions of one group; replication has to come before Finalize for
  // the replicated receives to reach the program.
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return delta;
}

// Emits the last leg first: wide memory to the pieces, then the intermediate buffer to wide
// memory; the caller adds the ring receive. Flags order the legs, not their place in the program:
// a receive releases the copy into wide memory, that copy releases the copy out, and the copy out
// frees the wide rows again.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::RelayThroughWide(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& destination,
    const std::function<model::MemoryBuffer(const TileCoord&)>& staged_piece,
    std::vector<InstructionProto>& program) {
  const auto record = [&](const TileCoord& t) -> const TileInfo& {
    return TileRecordAt(tiles, t.first, t.second);
  };
  const auto relay = [&](const TileCoord& t) {
    return WideBuffer(record(t), WideMemoryBufferKind::kNmToNmRelay);
  };
  const auto intermediate = [&](const TileCoord& t) {
    return NarrowBuffer(record(t), NarrowMemoryBufferKind::kRingDoubleBuffered);
  };
  const TileArrayConfig& geometry = config().tile_config();
  // The wide side moves the normal rows per step, as many as the
  // narrow-wide path takes in parallel at most.
  const emit::BandwidthModeSelector wide_steps{
      model::ExactDivide(geometry.narrow_transfer_bytes(),
                         geometry.narrow_memory_row_bytes()),
      geometry.narrow_wide_parallelism(), false};
  // Bytes one tile stores from a high-bandwidth packet, for example 32-byte rows times 4 rows =
  // 128. The check demands a power of two: 96 fails, as 96 & 95 is 64.
  const int64_t unit = int64_t{geometry.narrow_memory_row_bytes()} *
                       bandwidth_mode_.high_bandwidth_rows;
  KORVEX_CHECK(unit > 0 && (unit & (unit - 1)) == 0);

  // Out of wide memory into the pieces, each half once it has arrived
  // there (flag 13); its passes counted on flag 11.
  const tiles::SyncFlagRef in_wide =
      RelativeWait(ring_flags::kFill, 1, 1, tiles::kPosition2Kind);
  KORVEX_ASSIGN_OR_RETURN(
      tiles::SyncFlagDelta delta,
      narrow_wide_code_generator_->WideDoubleBufferToNarrow(
          std::string(name), relay, staged_piece, tiles::kInnermostLoopPosition,
          {&in_wide, 1}, {}, program));
  // Out of the intermediate buffer into wide memory, each half once the
  // ring has filled it (flag 14) and the copy out of wide memory has taken
  // what was there before (flag 11, a whole wide row of steps back).
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta into_wide,
      narrow_wide_code_generator_->NarrowDoubleBufferToWideDoubleBuffer(
          std::string(name),
          [&](const TileCoord& t) -> int32_t {
            const model::MemoryBuffer piece = staged_piece(t);
            if (!HoldsPiece(piece)) return 0;
            // Rounded up because the ring fills the buffer in whole packets: with a unit of 128, a
            // piece of 300 bytes is copied as 384. Tiles without a staged piece give 0.
            return static_cast<int32_t>(AlignUp(PieceBytes(piece), unit));
          },
          intermediate, std::nullopt, relay,
          [&](const TileCoord& t, int32_t) {
            CheckTileWaitDistance(sync_flags(), 1);
            // The caller adds its receives after this method returns, so one above the present
            // count is the first new arrival: 7 when the count stands at 6.
            return std::vector<emit::SyncFlagAccess>{TileFlagCondition(
                sync_flags(), ring_flags::kReceiveA,
                int64_t{sync_flags().tile_counters().At(ring_flags::kReceiveA,
                                                        t.first, t.second, 0)} +
                    1,
                1, tiles::kPosition2Kind)};
          },
          [&](const TileCoord& t, int32_t) {
            const int32_t step = wide_steps.RowsFor(destination(record(t)));
            // Steps that make up one wide row: with 16 cells per tile and 4 rows per step, 4. The
            // step has to divide the cells exactly.
            const int32_t w =
                model::ExactDivide(geometry.cells_per_tile(), step);
            CheckTileWaitDistance(sync_flags(), w);
            // Starts w below the present count, which lets one wide row of steps go ahead before
            // anything new has been drained. With a count of 20 and w = 4 the wait starts at 16.
            // The new drains are in the delta and not in this count.
            return std::vector<emit::SyncFlagAccess>{TileFlagCondition(
                sync_flags(), ring_flags::kDrain,
                int64_t{sync_flags().tile_counters().At(ring_flags::kDrain,
                                                        t.first, t.second, 0)} -
                    w,
                w, tiles::kPosition2Kind)};
          },
          0, program));
  delta.Add(into_wide);
  return delta;
}

// Stages the host window once, emits the receives for all tiles, then pushes piece after piece
// with a single endpoint each. The host data has to be packed in the order of tile_list, because a
// piece's place follows from the sizes of those before it.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::HostToNarrowPerTile(
    absl::string_view name, const LayerTileInfo& tiles,
    const std::vector<TileCoord>& tile_list, const HostTensorRecord& host,
    const RecordView& destination, std::vector<InstructionProto>& program) {
  KORVEX_CHECK(destination != nullptr);
  // The whole host tensor, staged once.
  const tiles::TileRegion region = HostRegion(host);
  const HostRange window =
      HostWindow(host, region.OffsetOf(host.box), region.EndOffsetOf(host.box));
  const model::RowMemoryBuffer staging = MemoryAStaging();
  KORVEX_ASSIGN_OR_RETURN(tiles::SyncFlagDelta staged,
                          StageHostRange(name, host, window, staging, program));
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                 ring_flags::kHostInputOwner, false, program));
  KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta received,
                          EmitHighBandwidthRingToNarrow(name, tiles, channels,
                                                        destination, program));
  // Applied at once, as the receives' own waits are already built. The staging delta is held back
  // until the pushes have read the global arrival count.
  sync_flags().Apply(received);

  // The pieces follow each other in the stream, each from a multiple of
  // the stream alignment.
  const int32_t stream_alignment = tile_transfer_alignment();
  const int32_t row_a = memory_a_row_bytes();
  int64_t offset = 0;
  int32_t pushed = 0;
  for (const TileCoord& t : tile_list) {
    const model::MemoryBuffer piece =
        destination(TileRecordAt(tiles, t.first, t.second));
    // A tile without a piece takes no room in the stream, so the offset stays where it is.
    if (!HoldsPiece(piece)) continue;
    const int64_t bytes = PieceBytes(piece);
    emit::TileSet endpoints = NoEndpoints();
    endpoints[FlatIndex(t)] = true;
    // The division is exact, so the stream alignment has to be a multiple of the memory a row.
    // With 64-byte rows, an alignment of 256 and a first piece of 300 bytes, the second piece
    // starts at byte 512, which is row 8.
    const int32_t first =
        static_cast<int32_t>(model::ExactDivide<int64_t>(offset, row_a));
    // A copy is moved, so staging keeps its start row and the next tile's offset is again counted
    // from the stream's beginning.
    model::RowMemoryBuffer from = staging;
    from.SetStartRow(staging.StartRow() + first);
    LoopNest push;
    tiles::InitNestByRow(push, from);
    push.AddDoubleBufferLoop(from, static_cast<int32_t>(bytes),
                             infeed_row_bytes());
    MoveSyncPoint(push, tiles::kInnermostLoopPosition);
    // The wait reaches further ahead for pieces later in the stream, so the distance is checked
    // anew for each piece.
    CheckGlobalWaitDistance(sync_flags(), first + 1);
    // Row first is there once first + 1 rows have arrived since the staging began. With 40
    // arrivals counted before and first = 8, the push waits for 49.
    const emit::SyncFlagAccess ready = GlobalCounterCondition(
        sync_flags(), ring_flags::kMemoryAArrived,
        int64_t{CurrentGlobal(ring_flags::kMemoryAArrived)} + first + 1, 1,
        tiles::kSyncProduceKind);
    KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSync(name, program));
    KORVEX_RETURN_IF_ERROR(
        PushFromMemoryA(push, endpoints, channels, ready, program));
    pushed += static_cast<int32_t>(push.IterationsFromAttribute10());
    // Moves on by the aligned size, while the push itself sends the unrounded bytes.
    offset += AlignUp(bytes, stream_alignment);
  }
  sync_flags().AdvanceGlobal(ring_flags::kMemoryASent, pushed);
  // Must stay behind the loop: each piece's wait adds its row to the arrival count from before the
  // staging, and applying this earlier would shift them all.
  sync_flags().Apply(staged);
  KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSyncForTiles(name, pushed, program));
  // Empty on purpose: the receive, push and staging counts are already in sync_flags(), and
  // returning them would let a caller count them twice.
  return tiles::SyncFlagDelta(config());
}

// Fixes the tile list to the ring order, so the host tensor must hold its pieces packed in that
// order.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitHostToTiles(
    absl::string_view name, const LayerTileInfo& tiles,
    const HostTensorRecord& host, const RecordView& destination,
    std::vector<InstructionProto>& program) {
  return HostToNarrowPerTile(name, tiles, ring_order_tiles(), host, destination,
                             program);
}

}  // namespace korvex::codegen
