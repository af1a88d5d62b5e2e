// From the scalar core onto the ring and from the ring into the tiles:
// the three infeeds, the tiles' ring receives into wide memory, and a
// scalar-memory buffer into the pieces of one group's tiles.

#include "absl/strings/str_format.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/sync_point.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

// Shared tail of the three infeeds below, which differ only in the memory that source names. The
// instruction is appended before it is filled in, so after an error program can end with a partly
// built entry and should not be used further.
absl::Status TensorMovementCodeGeneratorV1::Infeed(
    const isa::InfeedTypeProto& source, const LoopNest& loops,
    const TileSet& tiles, int32_t ring_flag, int32_t channel,
    absl::Span<const SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  InstructionProto& infeed = program.emplace_back();
  KORVEX_RETURN_IF_ERROR(instruction_emitter().ScalarCoreToRingInfeed(
      "", source, tiles, loops, ring_flag, channel, conditions, infeed));
  emit::SetInstructionId(1, infeed);
  return absl::OkStatus();
}

absl::Status TensorMovementCodeGeneratorV1::EmitActivationInfeed(
    absl::string_view name, const LoopNest& loops, const TileSet& tiles,
    int32_t ring_flag, int32_t channel,
    absl::Span<const SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  (void)name;
  isa::InfeedTypeProto source;
  // Taking the mutable submessage is what selects narrow memory: it sets the oneof case even
  // though no field inside is written. The two infeeds below select their memory the same way.
  source.mutable_narrow_memory();
  return Infeed(source, loops, tiles, ring_flag, channel, conditions, program);
}

absl::Status TensorMovementCodeGeneratorV1::EmitParameterInfeed(
    absl::string_view name, const LoopNest& loops, const TileSet& tiles,
    int32_t ring_flag, int32_t channel,
    absl::Span<const SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  (void)name;
  isa::InfeedTypeProto source;
  source.mutable_wide_memory();
  return Infeed(source, loops, tiles, ring_flag, channel, conditions, program);
}

absl::Status TensorMovementCodeGeneratorV1::EmitScalarMemoryInfeed(
    absl::string_view name, const LoopNest& loops, const TileSet& tiles,
    int32_t ring_flag, int32_t channel,
    absl::Span<const SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  (void)name;
  isa::InfeedTypeProto source;
  source.mutable_scalar_memory();
  return Infeed(source, loops, tiles, ring_flag, channel, conditions, program);
}

// Builds one receive per selected tile, all from the same loops, and returns the receive counts
// instead of applying them. Until the caller applies the delta, the current counters still show
// the state before these receives. A nonzero consumer counts on kReceiveB, zero on kReceiveA.
absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitRingToWide(
    absl::string_view name, int32_t consumer, const LoopNest& loops,
    const TileSet& tiles, WaitListCallback waits,
    absl::Span<const int32_t> channels,
    std::vector<InstructionProto>& program) {
  (void)name;
  (void)channels;
  tiles::SyncFlagDelta delta(config());
  const int32_t flag =
      consumer != 0 ? ring_flags::kReceiveB : ring_flags::kReceiveA;
  const int64_t passes = loops.IterationsFromAttribute10();
  for (int32_t id = 0; id < tile_count(); ++id) {
    // The set may be shorter than the tile count; ids past its end count as not selected. The size
    // test has to come first to keep the index in range.
    if (id >= static_cast<int32_t>(tiles.size()) || !tiles[id]) continue;
    const TileCoord tile = id_manager().SplitId(id);
    const std::vector<SyncFlagAccess> conditions = sync_flags().Values(
        waits(tile), {tile.first, tile.second, std::nullopt}, true);
    InstructionProto receive;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToWide(
        "", consumer != 0, loops, receive, conditions));
    emit::SetInstructionId(1, receive);
    instruction_list().Add(0, tile, {0}, receive);
    delta.tile_counters().At(flag, tile.first, tile.second, 0) +=
        static_cast<int32_t>(passes);
  }
  instruction_list().Finalize(program);
  return delta;
}

// Sends the whole scalar buffer to each tile of the group that holds a piece. The call for group 0
// also emits the tile side: a ring receive into the staging buffer and a copy from there into the
// piece, which pace each other through kReceiveA and kDrain. Later groups depend on that tile
// side, so their pieces must sit on the matching tiles and have the same size.
absl::Status TensorMovementCodeGeneratorV1::EmitScalarToTiles(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const model::ScalarMemoryBuffer& source, const RecordView& destination,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(destination != nullptr);
  const int32_t rows = parallelism().group_tile_rows();
  const int32_t columns = parallelism().group_tile_columns();
  tiles::SyncFlagDelta delta(config());
  TileSet mask = NoEndpoints();

  // Every piece must take the whole buffer, before anything is emitted.
  const int64_t scalar_bytes = int64_t{source.RowCount()} * source.row_width;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      const TileCoord t = GroupTile(group, r, c);
      const model::MemoryBuffer piece =
          destination(Record(tiles, t.first, t.second));
      if (!HoldsPiece(piece)) continue;
      // The mask is set by endpoint bit here but read by tile id in the receive loop below, so the
      // two numberings must agree for tiles.
      mask[EndpointBit(t)] = true;
      // Sizes are compared in whole rows of the piece: with rows of 4 bytes, a piece of 18 bytes
      // counts as 20 and matches a scalar buffer of five 4-byte rows.
      const int64_t narrow_bytes =
          model::CeilDivide<int64_t>(PieceBytes(piece), piece.row_width) *
          piece.row_width;
      if (scalar_bytes != narrow_bytes) {
        return absl::InvalidArgumentError(
            absl::StrFormat("ScalarMemory buffer = %d bytes and NarrowMemory "
                            "buffer = %d bytes. "
                            "They should be the same size for %s.",
                            scalar_bytes, narrow_bytes, name));
      }
    }
  }

  // The tile side is the first group's, copied to the others; the calls
  // for the other groups send only their infeeds.
  if (group == 0) {
    std::optional<TileCoord> first_piece;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        const TileInfo& tile = Record(tiles, r, c);
        const model::MemoryBuffer piece = destination(tile);
        if (!HoldsPiece(piece)) continue;
        if (!first_piece.has_value()) first_piece = TileCoord(r, c);
        LoopNest staged = MakeDoubleBufferedCopyLoops(
            RingStagingBuffer(tile), static_cast<int32_t>(PieceBytes(piece)));
        LoopNest drain;
        tiles::InitRowsFromBuffer(drain, piece, 1);
        // With the sync point on the innermost loop the copy counts rows of the piece, not passes:
        // 400 bytes in rows of 4 add 100 to kDrain. The receives below express their credit in the
        // same unit.
        MoveSyncPoint(drain, tiles::kInnermostLoopPosition);
        CheckTileDistance(1);
        InstructionProto copy;
        // Pass n of the copy waits until kReceiveA has risen by n, so it never reads a half the
        // ring has not filled yet. From a count of 0, two passes wait for 1 and 2.
        KORVEX_RETURN_IF_ERROR(instruction_emitter().WideToNarrow(
            "", staged, drain,
            {TileCondition(ring_flags::kReceiveA,
                           int64_t{Current(ring_flags::kReceiveA, {r, c})} + 1,
                           1, tiles::kPosition2Kind)},
            {}, copy));
        emit::SetInstructionId(1, copy);
        instruction_list().Add(0, {r, c}, {0}, copy);
        // Counted on every group's copy of the tile, as the copies run
        // there too.
        delta.AddOnTiles(parallelism(), ring_flags::kDrain, r, c, std::nullopt,
                         static_cast<int32_t>(drain.IterationsFromAttribute(
                             tiles::kInnermostLoopPosition)));
      }
    }
    instruction_list().ReplicateToTiles();
    instruction_list().Finalize(program);

    // The receives share one nest, sized from the first tile that holds a
    // piece: after the size check every present piece has the buffer's
    // size. (Tile (0, 0) may hold none.)
    if (first_piece.has_value()) {
      const TileInfo& first =
          Record(tiles, first_piece->first, first_piece->second);
      const model::TensorMemoryBuffer& staging = RingStagingBuffer(first);
      const int32_t unit = model::ExactDivide(
          geometry_product(), memory_buffer_converter_->narrow_row_bytes);
      // The credit is the number of narrow rows in one staging half. With 256-byte wide rows,
      // 4-byte narrow rows and one wide row per half it is 64, and from a drain count of 0 the
      // passes wait for -64, 0 and 64. The first two start at once, one per half; the third waits
      // until the first half has been drained.
      const int64_t credit = int64_t{unit} * staging.RowsPerBuffer();
      // The starting distance is capped at half the counter range, as the counters wrap. A capped
      // distance only makes passes wait for more rows, since the step stays a full credit.
      const int64_t distance =
          std::min<int64_t>(credit, sync_flags().tile_half_mask());
      CheckTileDistance(distance);
      LoopNest receive_loops = MakeDoubleBufferedCopyLoops(
          staging, static_cast<int32_t>(PieceBytes(destination(first))));
      // Receives count once per half, which is what the copy's step of 1 expects. With halves of
      // two 256-byte rows, 1000 bytes are two passes, not four.
      MoveSyncPoint(receive_loops, kDoubleBufferPosition);
      const int64_t passes =
          receive_loops.IterationsFromAttribute(kDoubleBufferPosition);
      for (int32_t id = 0; id < tile_count(); ++id) {
        if (!mask[id]) continue;
        const TileCoord t = id_manager().SplitId(id);
        InstructionProto receive;
        KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToWide(
            "", /*consumer=*/false, receive_loops, receive,
            {TileCondition(ring_flags::kDrain,
                           int64_t{Current(ring_flags::kDrain, t)} - distance,
                           static_cast<int32_t>(credit),
                           tiles::kPosition2Kind)}));
        emit::SetInstructionId(1, receive);
        instruction_list().Add(0, t, {0}, receive);
        delta.AddOnTiles(parallelism(), ring_flags::kReceiveA, t.first,
                         t.second, std::nullopt, static_cast<int32_t>(passes));
      }
      instruction_list().ReplicateToTiles();
      instruction_list().Finalize(program);
    }
  }

  const tiles::RowMemoryBuffer shape = tiles::MakeBufferShape(source);
  LoopNest scalar_loops;
  tiles::InitNestByRow(scalar_loops, shape);
  scalar_loops.AddGeometryLoops(shape);
  const int32_t unit = geometry_product();
  KORVEX_CHECK(
      scalar_loops.SetAttribute(tiles::kAccessBytesKind, {unit, unit}).ok());
  // Every call gets here, whatever its group. The infeed carries no waits of its own and targets
  // just the tiles in this group's mask.
  KORVEX_RETURN_IF_ERROR(
      EmitScalarMemoryInfeed(name, scalar_loops, mask, 0, 0, {}, program));
  // The delta is applied only now because the copies and the receives both take their waits from
  // the counts before this movement. Had the drains been applied earlier, the receives would start
  // from a count that their own data must first produce.
  sync_flags().Apply(delta);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
