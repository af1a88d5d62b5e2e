// Wide memory to scalar memory or to the host on chips with virtual
// channels: a tile cannot send from wide memory, so the narrow-wide
// generator first copies each piece, half by half, into the tile's
// "ring_double_buffered" narrow buffer, and the tile pushes the halves onto
// the ring to the scalar core as they fill (flag 11) while the copy waits
// for each half to have left (flag 16). The scalar core then takes the
// ring traffic with outfeeds, as for pieces in narrow memory.

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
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
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

// The DMA from the scalar core's stream to the host.
constexpr int32_t kStreamToHost = 3;

const model::MemoryBuffer& RingStagingOf(const TileInfo& tile) {
  return NarrowBuffer(tile, NarrowMemoryBufferKind::kRingDoubleBuffered);
}

}  // namespace

absl::Status MeshTensorMovementCodeGenerator::CheckWideRows(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& source) const {
  const int32_t wide_row = memory_buffer_converter_->line_row_bytes;
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile)) continue;
      const int32_t width = source(tile).row_width;
      if (width != wide_row) {
        return LayerStatus(
            absl::StatusCode::kUnimplemented, name,
            absl::StrFormat(
                "a wide-memory piece of %d-byte rows on Tile[%d][%d] "
                "(wide memory rows are %d bytes) cannot be staged",
                width, tile.y, tile.x, wide_row));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status MeshTensorMovementCodeGenerator::StageWidePieces(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& source, std::vector<InstructionProto>& program) {
  const auto record = [&](const TileCoord& t) -> const TileInfo& {
    return TileRecordAt(tiles, t.first, t.second);
  };
  // Each half is refilled once the push before has taken it.
  const tiles::SyncFlagRef sent =
      RelativeWait(ring_flags::kSend, -1, 1, tiles::kPosition2Kind);
  KORVEX_RETURN_IF_ERROR(narrow_wide_code_generator_->WideToNarrowDoubleBuffer(
      std::string(name),
      [&](const TileCoord& t) { return !HoldsData(record(t)); },
      [&](const TileCoord& t) {
        return WideRowsLayout(*memory_buffer_converter_, source(record(t)));
      },
      [&](const TileCoord& t) { return RingStagingOf(record(t)); },
      kDoubleBufferPosition, {}, {&sent, 1}, program));
  // The copies are made for group 0's tiles and run on every group's
  // (the groups' pieces are alike): each counts its halves filled.
  for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
      const TileCoord first = GroupTilePosition(parallelism(), 0, r, c);
      const TileInfo& tile = record(first);
      if (!HoldsData(tile)) continue;
      const int64_t halves = StagedHalves(tile, source);
      for (int32_t g = 0; g < parallelism().group_count(); ++g) {
        AdvanceTile(ring_flags::kDrain,
                    GroupTilePosition(parallelism(), g, r, c), halves);
      }
    }
  }
  return absl::OkStatus();
}

int64_t MeshTensorMovementCodeGenerator::StagedHalves(
    const TileInfo& tile, const RecordView& source) const {
  const int64_t bytes =
      WideRowsLayout(*memory_buffer_converter_, source(tile)).ParameterBytes();
  return StagedWideSend(tile, bytes, 0).nest.IterationsFromAttribute10();
}

MeshTensorMovementCodeGenerator::TileSend
MeshTensorMovementCodeGenerator::StagedWideSend(const TileInfo& tile,
                                                int64_t bytes,
                                                int64_t staged_halves) const {
  const model::MemoryBuffer& staging = RingStagingOf(tile);
  TileSend send;
  send.tile = {tile.y, tile.x};
  send.staged_halves = staged_halves;
  tiles::InitNestByRow(send.nest, staging);
  // Ring lines are counted in narrow rows.
  send.nest.unit_size = scalar_row_bytes();
  tiles::AddDoubleBufferLoops(send.nest, staging,
                              bandwidth_mode_.RowsFor(staging),
                              static_cast<int32_t>(bytes));
  MoveSyncPoint(send.nest, kDoubleBufferPosition);
  return send;
}

absl::Status MeshTensorMovementCodeGenerator::EmitWideToScalar(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const RecordView& source, const model::ScalarMemoryBuffer& destination,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  KORVEX_RETURN_IF_ERROR(CheckWideRows(name, tiles, source));
  if (group == 0) {
    KORVEX_RETURN_IF_ERROR(StageWidePieces(absl::StrCat(name, "::TileToScalar"),
                                           tiles, source, program));
  }
  std::vector<TileSend> sends;
  for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
      const TileCoord t = GroupTilePosition(parallelism(), group, r, c);
      const TileInfo& tile = TileRecordAt(tiles, t.first, t.second);
      // A tile whose view is empty has nothing to send, though its staged
      // halves were filled.
      if (!HoldsData(tile) || !HoldsPiece(source(tile))) continue;
      sends.push_back(StagedWideSend(tile, PieceBytes(source(tile)),
                                     StagedHalves(tile, source)));
    }
  }
  return GatherToScalar(sends, /*staged=*/true, destination, program);
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitGroupWideToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const RecordView& source, const emit::RegisterPair& host_address,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  KORVEX_CHECK(group >= 0 &&
               group < static_cast<int32_t>(group_tiles().size()));
  KORVEX_RETURN_IF_ERROR(CheckWideRows(name, tiles, source));
  if (group == 0) {
    KORVEX_RETURN_IF_ERROR(StageWidePieces(name, tiles, source, program));
  }
  std::vector<TileSend> sends;
  std::vector<int64_t> bytes;
  for (const TileCoord& t : group_tiles()[group]) {
    const TileInfo& tile = TileRecordAt(tiles, t.first, t.second);
    if (!HoldsData(tile)) continue;
    bytes.push_back(WideRowsLayout(*memory_buffer_converter_, source(tile))
                        .ParameterBytes());
    sends.push_back(
        StagedWideSend(tile, bytes.back(), StagedHalves(tile, source)));
  }
  // The pushes take the channels that carry the scalar core as they are:
  // it is each outfeed, opening its own route, that waits until another
  // owner's traffic on them has passed. Only where no channel carries it
  // yet is one given to it here.
  std::vector<int32_t> channels =
      vc_manager_->FindChannels(ScalarCoreEndpointMask(), std::nullopt);
  if (channels.empty()) {
    KORVEX_ASSIGN_OR_RETURN(
        channels,
        vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                   ring_flags::kGatherOwner, false, program));
  }
  const int32_t alignment = group_transfer_alignment();
  int64_t total = 0;
  for (size_t i = 0; i < sends.size(); ++i) {
    KORVEX_RETURN_IF_ERROR(PushStagedSend(sends[i], channels));
    total += AlignUp(bytes[i], alignment);
  }
  instruction_list().Finalize(program);
  KORVEX_CHECK(total >= 1);
  KORVEX_RETURN_IF_ERROR(
      hib_code_generator_->Dma(std::string(name), kStreamToHost, host_address,
                               static_cast<int32_t>(total), program));

  // Per tile: its own route (which may wait for the channel's tokens), its
  // outfeed, then the handshake.
  KORVEX_CHECK(sync_flags().global_half_mask() >= 1);
  for (const TileSend& send : sends) {
    const tiles::TileStride stride(config(), tiles::TtuLoopShape(send.nest));
    LoopNest outfeed;
    outfeed.AddIndexLoop(static_cast<int32_t>(
        model::CeilDivide<int64_t>(stride.bytes, alignment)));
    outfeed.target_value = 0;
    MoveSyncPoint(outfeed, tiles::kOutsideLoopPosition);
    KORVEX_ASSIGN_OR_RETURN(
        const std::vector<int32_t> routed,
        vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                   ring_flags::kGatherOwner, false, program));
    KORVEX_RETURN_IF_ERROR(instruction_emitter().OutfeedToBuffer(
        "", outfeed, routed, {}, program.emplace_back()));
    sync_flags().AdvanceGlobal(ring_flags::kOutfeeds, 1);
    KORVEX_RETURN_IF_ERROR(Handshake(program));
  }
  return tiles::SyncFlagDelta(config());
}

absl::Status MeshTensorMovementCodeGenerator::PushStagedSend(
    const TileSend& send, absl::Span<const int32_t> channels) {
  // A half leaves once the copy has filled it: the model counts the
  // copy's halves already, so the first send waits that many back.
  const int64_t offset = 1 - send.staged_halves;
  CheckTileWaitDistance(sync_flags(), offset);
  const std::vector<emit::SyncFlagAccess> filled = {TileFlagCondition(
      sync_flags(), ring_flags::kDrain,
      int64_t{sync_flags().tile_counters().At(
          ring_flags::kDrain, send.tile.first, send.tile.second, 0)} +
          offset,
      1, tiles::kPosition2Kind)};
  KORVEX_RETURN_IF_ERROR(
      PushNestToScalarCore(send.nest, send.tile, channels, filled, {}));
  sync_flags().Advance(ring_flags::kRingToken, 1);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
