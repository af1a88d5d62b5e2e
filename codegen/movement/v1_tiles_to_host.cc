// Tensors on tiles out to the host. The narrow road copies each piece into
// its tile's ring staging buffer and sends it from there to the scalar
// core; the wide road sends pieces that already lie in wide memory. The
// scalar core takes each piece by an outfeed into scalar memory, from
// where one DMA writes all of them to the host.

#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/sync_point.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

namespace {

// The DMA from scalar memory to the host.
constexpr int32_t kScalarMemoryToHost = 3;

}  // namespace

// Fills each tile's ring staging buffer from its narrow piece, half by half. The fills come back
// as a delta, so sends built before it is applied can still wait relative to the old kFill count.
absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::CopyPiecesToStaging(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& source, std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  // A fill waits until the previous send has left the staging buffer.
  KORVEX_CHECK(sync_flags().tile_half_mask() >= 1);
  return narrow_wide_code_generator_->NarrowToWideDoubleBuffer(
      std::string(name),
      [&](const TileCoord& t) {
        return source(Record(tiles, t.first, t.second));
      },
      std::nullopt,
      [&](const TileCoord& t) {
        return RingStagingBuffer(Record(tiles, t.first, t.second));
      },
      {},
      [&](const TileCoord& t, int32_t bank) {
        // Two halves give two free fills: from a send count of c the fills wait for c - 1, c and c
        // + 1, so the third is the first to wait for a new send. The count is read for one bank,
        // and the access must name that same bank.
        std::vector<SyncFlagAccess> wait = {TileCondition(
            ring_flags::kSend, int64_t{Current(ring_flags::kSend, t, bank)} - 1,
            1, tiles::kPosition2Kind)};
        wait.front().bank = bank;
        return wait;
      },
      0, program);
}

// Takes one piece off the ring into the scalar core's buffer. The byte count must be a whole
// multiple of the group transfer alignment, so callers round pieces up first. The sync point lies
// outside the loop and kOutfeeds rises by one per piece, however many units it has.
absl::Status TensorMovementCodeGeneratorV1::Outfeed(
    int32_t bytes, std::vector<InstructionProto>& program) {
  const int32_t unit = group_transfer_alignment();
  LoopNest rows;
  rows.AddIndexLoop(model::ExactDivide(bytes, unit));
  MoveSyncPoint(rows, tiles::kOutsideLoopPosition);
  InstructionProto& outfeed = program.emplace_back();
  KORVEX_RETURN_IF_ERROR(
      instruction_emitter().OutfeedFromBuffer("", rows, {}, outfeed));
  emit::SetInstructionId(1, outfeed);
  sync_flags().AdvanceGlobal(ring_flags::kOutfeeds, 1);
  return absl::OkStatus();
}

// Narrow road for one group: fills for group 0 only, then one DMA for the group's total, then an
// outfeed and a send for each piece in list order. Calls for later groups rely on the fills
// emitted by group 0's call. Fill and send counts are returned for the caller to apply; token and
// outfeed counts are advanced here at once.
absl::StatusOr<tiles::SyncFlagDelta> TensorMovementCodeGeneratorV1::TilesToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const std::vector<TileCoord>& tile_list, const RecordView& source,
    const RegisterPair& host_address, int32_t alignment,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  tiles::SyncFlagDelta delta(config());
  if (group == 0) {
    KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta fills,
                            CopyPiecesToStaging(name, tiles, source, program));
    delta.Add(fills);
  }
  KORVEX_CHECK(!tile_list.empty());
  int64_t total = 0;
  for (const TileCoord& position : tile_list) {
    const model::MemoryBuffer piece =
        source(Record(tiles, position.first, position.second));
    // Each piece is rounded up on its own, exactly as in the loop below, so the DMA length equals
    // the sum of the outfeeds. With an alignment of 64, pieces of 100 and 30 bytes give 128 + 64 =
    // 192. The alignment must also satisfy the exact division in Outfeed.
    if (HoldsPiece(piece)) total += AlignUp(PieceBytes(piece), alignment);
  }
  // A list in which no tile holds a piece stops here instead of producing an empty DMA.
  KORVEX_CHECK(total >= 1);
  KORVEX_RETURN_IF_ERROR(hib_code_generator_->Dma(
      std::string(name), kScalarMemoryToHost, host_address,
      static_cast<int32_t>(total), program));
  for (const TileCoord& position : tile_list) {
    const TileInfo& tile = Record(tiles, position.first, position.second);
    const model::MemoryBuffer piece = source(tile);
    if (!HoldsPiece(piece)) continue;
    const int32_t bytes =
        static_cast<int32_t>(AlignUp(PieceBytes(piece), alignment));
    KORVEX_RETURN_IF_ERROR(Outfeed(bytes, program));

    KORVEX_ASSIGN_OR_RETURN(
        const int64_t sends,
        SendStagedToScalarCore(tile, bytes, tiles::kOutsideLoopPosition,
                               program));
    // These are the sends that the staging fills wait on, so they must be counted in passes over
    // the halves, not in ring tokens.
    delta.tile_counters().At(ring_flags::kSend, tile.y, tile.x, 0) +=
        static_cast<int32_t>(sends);
  }
  return delta;
}

// Sends a staged piece to the scalar core under two separate counts: a fill wait for each half and
// a ring token at token_position. With the token outside the loops, 400 bytes through halves of
// 256 wait twice for fills but once for the token. Returns the number of passes, which the caller
// records as sends.
absl::StatusOr<int64_t> TensorMovementCodeGeneratorV1::SendStagedToScalarCore(
    const TileInfo& tile, int32_t bytes, int token_position,
    std::vector<InstructionProto>& program) {
  const TileCoord position{tile.y, tile.x};
  LoopNest staged = MakeDoubleBufferedCopyLoops(RingStagingBuffer(tile), bytes);
  MoveSyncPoint(staged, kDoubleBufferPosition);
  MoveRingTokenPoint(staged, token_position);
  KORVEX_CHECK(sync_flags().tile_half_mask() >= 1);
  InstructionProto send;
  // The token wait starts at the current count itself, while the fill wait starts one above it,
  // because the first half must be filled by a copy not yet counted.
  KORVEX_RETURN_IF_ERROR(instruction_emitter().WideToRing(
      "", staged, ScalarCoreEndpoints(), 0,
      {TileCondition(ring_flags::kRingToken,
                     Current(ring_flags::kRingToken, position), 1,
                     tiles::kSecondSyncProduceKind),
       TileCondition(ring_flags::kFill,
                     int64_t{Current(ring_flags::kFill, position)} + 1, 1,
                     tiles::kPosition2Kind)},
      send));
  emit::SetInstructionId(1, send);
  instruction_list().Add(0, position, {0}, send);
  const int32_t transfers =
      static_cast<int32_t>(staged.IterationsFromAttribute(token_position));
  // Tokens are advanced at once, after this send's wait was built, so the next send waits for the
  // following token. From a count of 4, one transfer leaves 5, and the next send starts its wait
  // there.
  sync_flags().Advance(ring_flags::kRingToken, transfers);
  sync_flags().AdvanceGlobal(ring_flags::kRingTokens, transfers);
  // Finalizing per piece puts this send into the program before the next piece's instructions are
  // appended.
  instruction_list().Finalize(program);
  return staged.IterationsFromAttribute10();
}

// Sends a piece straight from wide memory. No staging is involved, so there is no fill to wait for
// and no send count to return; only the ring token orders it among the other sends.
absl::Status TensorMovementCodeGeneratorV1::SendWidePiece(
    const TileInfo& tile, const model::MemoryBuffer& piece,
    std::vector<InstructionProto>& program) {
  const TileCoord position{tile.y, tile.x};
  LoopNest rows;
  tiles::InitNestByRow(rows, piece);
  tiles::AddRowLoop(rows, piece);
  MoveRingTokenPoint(rows, tiles::kOutsideLoopPosition);
  InstructionProto send;
  KORVEX_RETURN_IF_ERROR(instruction_emitter().WideToRing(
      "", rows, ScalarCoreEndpoints(), 0,
      {TileCondition(ring_flags::kRingToken,
                     Current(ring_flags::kRingToken, position), 1,
                     tiles::kSecondSyncProduceKind)},
      send));
  emit::SetInstructionId(1, send);
  instruction_list().Add(0, position, {0}, send);
  const int64_t tokens =
      rows.IterationsFromAttribute(tiles::kOutsideLoopPosition);
  sync_flags().Advance(ring_flags::kRingToken, static_cast<int32_t>(tokens));
  sync_flags().AdvanceGlobal(ring_flags::kRingTokens,
                             static_cast<int32_t>(tokens));
  instruction_list().Finalize(program);
  return absl::OkStatus();
}

// Wide road for one group: all sends first, then one DMA for the total, then the outfeeds in the
// same tile order. The two loops must skip the same tiles, and source must return the same piece
// on both calls, or the outfeeds will not match the sends and the DMA length.
absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitGroupWideToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const RecordView& source, const RegisterPair& host_address,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  const int32_t rows = parallelism().group_tile_rows();
  const int32_t columns = parallelism().group_tile_columns();
  KORVEX_CHECK(rows >= 1);
  const int32_t unit = group_transfer_alignment();
  int64_t total = 0;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < columns; ++j) {
      const TileCoord t = GroupTile(group, i, j);
      const TileInfo& tile = Record(tiles, t.first, t.second);
      if (!HoldsData(tile)) continue;
      const model::MemoryBuffer piece = source(tile);
      KORVEX_RETURN_IF_ERROR(SendWidePiece(tile, piece, program));
      total += AlignUp(PieceBytes(piece), unit);
    }
  }
  KORVEX_CHECK(total >= 1);
  KORVEX_RETURN_IF_ERROR(hib_code_generator_->Dma(
      std::string(name), kScalarMemoryToHost, host_address,
      static_cast<int32_t>(total), program));
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < columns; ++j) {
      const TileCoord t = GroupTile(group, i, j);
      const TileInfo& tile = Record(tiles, t.first, t.second);
      if (!HoldsData(tile)) continue;
      KORVEX_RETURN_IF_ERROR(
          Outfeed(static_cast<int32_t>(AlignUp(PieceBytes(source(tile)), unit)),
                  program));
    }
  }
  // The delta is empty because tokens and outfeeds were already advanced directly and the staging
  // counters were not touched.
  return tiles::SyncFlagDelta(config());
}

}  // namespace korvex::codegen
