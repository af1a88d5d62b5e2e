// Narrow memory to the host on chips with virtual channels: each tile
// pushes its piece onto the ring to the scalar core, an outfeed takes the
// ring traffic into the host stream, and one host DMA moves the bytes.
// Per-tile flag 17 orders each tile's ring transfers; global counter 5
// counts the outfeed handshakes, two steps per tile, and 7 the outfeeds.

#include <string>

#include "absl/strings/str_format.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "codegen/subgen/tile_callbacks.h"
#include "loops/buffers/buffer_views.h"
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
// Counted on a sender: its sends; on a double-buffered output, the halves
// filled.
constexpr int32_t kSends = 16;
constexpr int32_t kHalvesFilled = 20;
// The loop position of a merged row's y walk.
constexpr int kMergedRowPosition = 5;
// The token pipeline of the outfeed handshake.
constexpr uint32_t kHandshakeMask = 32;

}  // namespace

LoopNest MeshTensorMovementCodeGenerator::PieceSendNest(
    const model::MemoryBuffer& piece) const {
  LoopNest nest;
  tiles::InitNestByRow(nest, piece);
  // Ring lines are counted in narrow rows.
  nest.unit_size = scalar_row_bytes();
  tiles::AddSourceTileLoops(nest, piece, bandwidth_mode_.RowsFor(piece),
                            std::nullopt, false, false);
  return nest;
}

absl::Status MeshTensorMovementCodeGenerator::PushToScalarCore(
    const model::MemoryBuffer& piece, const TileCoord& tile,
    absl::Span<const int32_t> channels) {
  KORVEX_RETURN_IF_ERROR(
      PushNestToScalarCore(PieceSendNest(piece), tile, channels, {}, {}));
  sync_flags().Advance(ring_flags::kRingToken, 1);
  return absl::OkStatus();
}

absl::Status MeshTensorMovementCodeGenerator::PushNestToScalarCore(
    LoopNest nest, const TileCoord& tile, absl::Span<const int32_t> channels,
    absl::Span<const emit::SyncFlagAccess> more_waits,
    const RingTokenWait& token) {
  MoveRingTokenPoint(nest, token.position);
  CheckTileWaitDistance(sync_flags(), token.offset);
  std::vector<emit::SyncFlagAccess> waits = {TileFlagCondition(
      sync_flags(), ring_flags::kRingToken,
      int64_t{sync_flags().tile_counters().At(ring_flags::kRingToken,
                                              tile.first, tile.second, 0)} +
          token.offset,
      token.count, tiles::kSecondSyncProduceKind)};
  waits.insert(waits.end(), more_waits.begin(), more_waits.end());
  InstructionProto send;
  KORVEX_RETURN_IF_ERROR(instruction_emitter().NarrowToRing(
      "", nest, channels, ToTileSet(ScalarCoreEndpointMask()), waits, send));
  emit::SetInstructionId(1, send);
  instruction_list().Add(0, tile, {0}, send);
  // Each half sent frees it for the producer.
  AdvanceTile(kSends, tile, nest.IterationsFromAttribute10());
  return absl::OkStatus();
}

LoopNest MeshTensorMovementCodeGenerator::HalvesSendNest(
    const model::MemoryBuffer& buffer, int64_t bytes) const {
  // The buffer as rows of its row width, two halves of whole rows: the
  // halves its producer fills in turn (its y 0 and 1).
  const int64_t total = PieceBytes(buffer);
  const int32_t row = buffer.row_width;
  KORVEX_CHECK(total % 2 == 0 && (total / 2) % row == 0);
  const int32_t rows = static_cast<int32_t>(total / row);
  model::TensorLayout layout;
  layout.box = {{0, row / buffer.element_bytes - 1},
                {0, rows - 1},
                {0, 0},
                {0, 0},
                {0, 0}};
  model::MemoryBuffer halves(row, buffer.data_type, layout);
  halves.byte_address = buffer.byte_address;
  int32_t step = bandwidth_mode_.RowsFor(halves);
  while (step > 1 && (rows / 2) % step != 0) step /= 2;
  LoopNest nest;
  tiles::InitNestByRow(nest, halves);
  nest.unit_size = scalar_row_bytes();
  tiles::AddDoubleBufferLoops(nest, halves, step, static_cast<int32_t>(bytes));
  return nest;
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitGroupNarrowToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const RecordView& source, const emit::RegisterPair& host_address,
    bool merge_by_sync, std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  KORVEX_CHECK(group >= 0 &&
               group < static_cast<int32_t>(group_tiles().size()));
  const std::vector<TileCoord>& list = group_tiles()[group];
  KORVEX_CHECK(!list.empty());
  // Merged: each row of the group's grid counts its sends together, every
  // piece of a row spanning the same y extent.
  struct MergedRow {
    int32_t extent = 0;
    int32_t count = 0;
    int32_t last_column = -1;
  };
  std::vector<MergedRow> merged;
  if (merge_by_sync) {
    merged.resize(parallelism().group_tile_rows());
    for (int32_t i = 0; i < parallelism().group_tile_rows(); ++i) {
      MergedRow& row = merged[i];
      row.extent = static_cast<int32_t>(
          model::Extent(source(TileRecordAt(tiles, i, 0)).slice().box.y));
      for (int32_t j = 0; j < parallelism().group_tile_columns(); ++j) {
        const model::MemoryBuffer piece = source(TileRecordAt(tiles, i, j));
        if (!HoldsPiece(piece)) continue;
        KORVEX_CHECK(model::Extent(piece.slice().box.y) == row.extent);
        ++row.count;
        row.last_column = j;
      }
    }
  }

  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                 ring_flags::kGatherOwner, false, program));
  const int32_t first_channel[] = {channels.front()};

  // A tile's send: straight from the piece, or out of its output double
  // buffer as the layer fills the halves.
  const auto send_nest = [&](const TileCoord& t,
                             const model::MemoryBuffer& piece) {
    const TileInfo& tile = TileRecordAt(tiles, t.first, t.second);
    const auto buffer =
        tile.narrow_buffers.find(NarrowMemoryBufferKind::kOutputDoubleBuffer);
    if (buffer != tile.narrow_buffers.end()) {
      return HalvesSendNest(buffer->second,
                            AlignUp(PieceBytes(piece), piece.row_width));
    }
    if (!merge_by_sync) return PieceSendNest(piece);
    // Merged rows step through the slice's y positions, in the normal
    // steps when the aligned ones do not fill them.
    const int32_t row_width = config().tile_config().narrow_memory_row_bytes();
    const int64_t z_bytes =
        model::Extent(piece.slice().box.z) * piece.element_bytes;
    KORVEX_CHECK(z_bytes % row_width == 0);
    const int64_t rows =
        z_bytes / row_width * model::Extent(piece.slice().box.x);
    int32_t step = bandwidth_mode_.RowsFor(piece);
    if (rows % step != 0) step = bandwidth_mode_.normal_rows;
    LoopNest nest;
    tiles::InitNestByRow(nest, piece);
    nest.unit_size = scalar_row_bytes();
    tiles::AddSourceTileLoops(nest, piece, step, std::nullopt, false, true);
    return nest;
  };

  // Sizes: the host DMA takes every piece rounded up to its rows; the
  // outfeed takes what the ring delivers.
  tiles::TileStride stride(config(), tiles::TtuTransferShape{});
  int64_t total = 0;
  for (const TileCoord& t : list) {
    const model::MemoryBuffer piece =
        source(TileRecordAt(tiles, t.first, t.second));
    if (!HoldsPiece(piece)) continue;
    total += AlignUp(PieceBytes(piece), piece.row_width);
    stride.Advance(tiles::TtuLoopShape(send_nest(t, piece)));
  }
  KORVEX_CHECK(total >= 1);
  const int32_t alignment = group_transfer_alignment();
  KORVEX_RETURN_IF_ERROR(hib_code_generator_->Dma(
      std::string(name), kStreamToHost, host_address,
      static_cast<int32_t>(AlignUp(total, alignment)), program));
  LoopNest outfeed;
  outfeed.AddIndexLoop(static_cast<int32_t>(
      model::CeilDivide<int64_t>(stride.bytes, alignment)));
  // The stream starts the host DMA's window; the outfeed counts once, when
  // it has taken everything.
  outfeed.target_value = 0;
  MoveSyncPoint(outfeed, tiles::kOutsideLoopPosition);
  KORVEX_RETURN_IF_ERROR(vc_manager_->WaitTokens(
      first_channel, ring_flags::kGatherOwner, program));
  KORVEX_RETURN_IF_ERROR(instruction_emitter().OutfeedToBuffer(
      "", outfeed, first_channel, {}, program.emplace_back()));
  sync_flags().AdvanceGlobal(ring_flags::kOutfeeds, 1);

  // The tiles' pushes, each counted on the tile's flag 17 (a merged row's
  // together, at its last tile); a double buffer's half leaves once the
  // layer has filled it.
  int32_t position_in_row = 0;
  for (const TileCoord& t : list) {
    const model::MemoryBuffer piece =
        source(TileRecordAt(tiles, t.first, t.second));
    if (!HoldsPiece(piece)) continue;
    const TileInfo& tile = TileRecordAt(tiles, t.first, t.second);
    const bool halves =
        tile.narrow_buffers.count(NarrowMemoryBufferKind::kOutputDoubleBuffer);
    LoopNest nest = send_nest(t, piece);
    std::vector<emit::SyncFlagAccess> waits;
    if (halves) {
      MoveSyncPoint(nest, kDoubleBufferPosition);
      CheckTileWaitDistance(sync_flags(), 1);
      waits.push_back(
          TileFlagCondition(sync_flags(), kHalvesFilled,
                            int64_t{sync_flags().tile_counters().At(
                                kHalvesFilled, t.first, t.second, 0)} +
                                1,
                            1, tiles::kPosition2Kind));
    }
    RingTokenWait token;
    int64_t advance = 1;
    if (merge_by_sync) {
      if (t.second % parallelism().group_tile_columns() == 0) {
        position_in_row = 0;
      }
      const MergedRow& row = merged[t.first % parallelism().group_tile_rows()];
      token.position = halves ? kDoubleBufferPosition : kMergedRowPosition;
      token.offset = position_in_row++;
      token.count = row.count;
      advance = t.second % parallelism().group_tile_columns() == row.last_column
                    ? int64_t{row.count} * row.extent
                    : 0;
    }
    KORVEX_RETURN_IF_ERROR(
        PushNestToScalarCore(nest, t, first_channel, waits, token));
    sync_flags().Advance(ring_flags::kRingToken, static_cast<int32_t>(advance));
    // Each tile's push is a transfer and a token of its own: two tiles
    // whose flags happen to call for the same push must not share one.
    instruction_list().Finalize(program);
  }

  // One handshake per tile, or per y position of a merged row.
  KORVEX_CHECK(sync_flags().global_half_mask() >= 1);
  for (const TileCoord& t : list) {
    if (!HoldsPiece(source(TileRecordAt(tiles, t.first, t.second)))) continue;
    const int32_t handshakes =
        merge_by_sync ? merged[t.first % parallelism().group_tile_rows()].extent
                      : 1;
    // The first handshake waits for the tile's push and counts it too;
    // the push counts once however many handshakes follow.
    for (int32_t h = 0; h < handshakes; ++h) {
      const emit::SyncFlagAccess handshake = GlobalCounterCondition(
          sync_flags(), ring_flags::kRingTokens,
          int64_t{CurrentGlobal(ring_flags::kRingTokens)} + (h == 0 ? 1 : 0), 1,
          0);
      KORVEX_RETURN_IF_ERROR(instruction_emitter().IncrementGlobalSync(
          kHandshakeMask, {&handshake, 1}, program.emplace_back()));
      sync_flags().AdvanceGlobal(ring_flags::kRingTokens, h == 0 ? 2 : 1);
    }
  }
  return tiles::SyncFlagDelta(config());
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::NarrowToHostPerTile(
    absl::string_view name, const LayerTileInfo& tiles,
    const std::vector<TileCoord>& tile_list, const RecordView& source,
    const emit::RegisterPair& host_address, int32_t alignment,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  KORVEX_CHECK(!tile_list.empty());
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                 ring_flags::kGatherOwner, false, program));
  constexpr int32_t kInfeedPipelines = 4;
  KORVEX_RETURN_IF_ERROR(scalar_core_code_generator_->SyncToken(
      std::string(name), kInfeedPipelines, program));
  // One outfeed pipeline answers each outfeed with a handshake of its own.
  const bool handshake = config().scalar_core().second_pipeline_count() < 2;

  int64_t total = 0;
  for (const TileCoord& t : tile_list) {
    const model::MemoryBuffer piece =
        source(TileRecordAt(tiles, t.first, t.second));
    if (!HoldsPiece(piece)) continue;
    KORVEX_RETURN_IF_ERROR(PushToScalarCore(piece, t, channels));
    total += AlignUp(PieceBytes(piece), alignment);
  }
  instruction_list().Finalize(program);
  KORVEX_CHECK(total >= 1);
  KORVEX_RETURN_IF_ERROR(
      hib_code_generator_->Dma(std::string(name), kStreamToHost, host_address,
                               static_cast<int32_t>(total), program));

  // Per tile: its outfeed, then the handshake.
  for (const TileCoord& t : tile_list) {
    const model::MemoryBuffer piece =
        source(TileRecordAt(tiles, t.first, t.second));
    if (!HoldsPiece(piece)) continue;
    const tiles::TileStride stride(config(),
                                   tiles::TtuLoopShape(PieceSendNest(piece)));
    LoopNest outfeed;
    outfeed.AddIndexLoop(static_cast<int32_t>(
        model::CeilDivide<int64_t>(stride.bytes, alignment)));
    outfeed.target_value = 0;
    MoveSyncPoint(outfeed, tiles::kOutsideLoopPosition);
    KORVEX_RETURN_IF_ERROR(instruction_emitter().OutfeedToBuffer(
        "", outfeed, channels, {}, program.emplace_back()));
    sync_flags().AdvanceGlobal(ring_flags::kOutfeeds, 1);
    std::vector<emit::SyncFlagAccess> waits;
    if (handshake) {
      waits.push_back(GlobalCounterCondition(
          sync_flags(), ring_flags::kRingTokens,
          int64_t{CurrentGlobal(ring_flags::kRingTokens)} + 1, 0, 0));
    }
    KORVEX_RETURN_IF_ERROR(instruction_emitter().IncrementGlobalSync(
        kHandshakeMask, waits, program.emplace_back()));
    sync_flags().AdvanceGlobal(ring_flags::kRingTokens, handshake ? 2 : 1);
  }
  return tiles::SyncFlagDelta(config());
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitTilesToHost(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& source, const emit::RegisterPair& host_address,
    std::vector<InstructionProto>& program) {
  return NarrowToHostPerTile(name, tiles, ring_order_tiles(), source,
                             host_address, tile_transfer_alignment(), program);
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitNarrowToScalar(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const RecordView& source, const model::ScalarMemoryBuffer& destination,
    std::vector<InstructionProto>& program) {
  (void)name;
  KORVEX_CHECK(source != nullptr);
  std::vector<TileSend> sends;
  for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
      const TileCoord t = GroupTilePosition(parallelism(), group, r, c);
      const model::MemoryBuffer piece =
          source(TileRecordAt(tiles, t.first, t.second));
      if (!HoldsPiece(piece)) continue;
      sends.push_back({t, PieceSendNest(piece)});
    }
  }
  KORVEX_RETURN_IF_ERROR(
      GatherToScalar(sends, /*staged=*/false, destination, program));
  return tiles::SyncFlagDelta(config());
}

absl::Status MeshTensorMovementCodeGenerator::GatherToScalar(
    absl::Span<const TileSend> sends, bool staged,
    const model::ScalarMemoryBuffer& destination,
    std::vector<InstructionProto>& program) {
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                 ring_flags::kGatherOwner, false, program));
  tiles::TileStride stride(config(), tiles::TtuTransferShape{});
  for (const TileSend& send : sends) {
    stride.Advance(tiles::TtuLoopShape(send.nest));
  }
  // One outfeed takes what the ring delivers, piece after piece, into the
  // buffer's rows.
  const tiles::RowMemoryBuffer shape =
      tiles::MakeBufferShape(model::InitPartialMemoryBuffer(
          destination, 0,
          static_cast<int32_t>(
              model::CeilDivide<int64_t>(stride.bytes, scalar_row_bytes()))));
  LoopNest receive;
  tiles::InitNestByRow(receive, shape);
  // A group without pieces still takes its outfeed, over no row.
  if (stride.bytes > 0) receive.AddGeometryLoops(shape);
  receive.target_value = 0;
  MoveSyncPoint(receive, tiles::kOutsideLoopPosition);
  KORVEX_RETURN_IF_ERROR(
      vc_manager_->WaitTokens(channels, ring_flags::kGatherOwner, program));
  KORVEX_RETURN_IF_ERROR(instruction_emitter().OutfeedToHost(
      "", receive, channels, {}, program.emplace_back()));
  sync_flags().AdvanceGlobal(ring_flags::kOutfeeds, 1);
  for (const TileSend& send : sends) {
    if (staged) {
      KORVEX_RETURN_IF_ERROR(PushStagedSend(send, channels));
    } else {
      KORVEX_RETURN_IF_ERROR(
          PushNestToScalarCore(send.nest, send.tile, channels, {}, {}));
      sync_flags().Advance(ring_flags::kRingToken, 1);
    }
  }
  instruction_list().Finalize(program);
  KORVEX_CHECK(sync_flags().global_half_mask() >= 1);
  for (size_t i = 0; i < sends.size(); ++i) {
    KORVEX_RETURN_IF_ERROR(Handshake(program));
  }
  return absl::OkStatus();
}

absl::Status MeshTensorMovementCodeGenerator::Handshake(
    std::vector<InstructionProto>& program) {
  const emit::SyncFlagAccess handshake = GlobalCounterCondition(
      sync_flags(), ring_flags::kRingTokens,
      int64_t{CurrentGlobal(ring_flags::kRingTokens)} + 1, 1, 0);
  KORVEX_RETURN_IF_ERROR(instruction_emitter().IncrementGlobalSync(
      kHandshakeMask, {&handshake, 1}, program.emplace_back()));
  sync_flags().AdvanceGlobal(ring_flags::kRingTokens, 2);
  return absl::OkStatus();
}

absl::Status MeshTensorMovementCodeGenerator::EmitScalarToTiles(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const model::ScalarMemoryBuffer& source, const RecordView& destination,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(destination != nullptr);
  // Every piece must take the whole buffer, before anything is emitted.
  const int64_t scalar_bytes = int64_t{source.RowCount()} * source.row_width;
  emit::TileSet endpoints = NoEndpoints();
  for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
      const TileCoord t = GroupTilePosition(parallelism(), group, r, c);
      const model::MemoryBuffer piece =
          destination(TileRecordAt(tiles, t.first, t.second));
      if (!HoldsPiece(piece)) continue;
      endpoints[FlatIndex(t)] = true;
      const int64_t narrow_bytes = AlignUp(PieceBytes(piece), piece.row_width);
      if (scalar_bytes != narrow_bytes) {
        return absl::InvalidArgumentError(
            absl::StrFormat("ScalarMemory buffer = %d bytes and NarrowMemory "
                            "buffer = %d bytes. They should be the same size "
                            "for %s.",
                            scalar_bytes, narrow_bytes, name));
      }
    }
  }
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ToEndpointSet(endpoints),
                                 ring_flags::kScatterOwner, false, program));
  // The ring carries rows of the buffer's transfer width: its wider access
  // width where it has one.
  const int32_t width = source.alignment_b_bytes.value_or(source.row_width);
  if (scalar_bytes > scalar_row_bytes() && width > source.row_width) {
    KORVEX_RETURN_IF_ERROR(ScatterThroughStaging(
        name, tiles, group, endpoints, destination, channels, program));
  } else {
    // One receive, made from the first tile's piece, serves every tile.
    const model::MemoryBuffer first = destination(TileRecordAt(tiles, 0, 0));
    tiles::RingLoopNest receive;
    tiles::InitNestByRow(receive, first);
    tiles::AddSourceTileLoops(receive, first,
                              model::ExactDivide(width, scalar_row_bytes()),
                              std::nullopt, false, false);
    MoveSyncPoint(receive, tiles::kInnermostLoopPosition);
    InstructionProto taken;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
        "", false, receive, taken, channels, {}));
    emit::SetInstructionId(1, taken);
    const int32_t received =
        static_cast<int32_t>(receive.IterationsFromAttribute10());
    for (int32_t id = 0; id < tile_count(); ++id) {
      if (!endpoints[id]) continue;
      const TileCoord t = id_manager().SplitId(id);
      instruction_list().Add(0, t, {0}, taken);
      AdvanceTile(ring_flags::kReceiveA, t, received);
    }
    instruction_list().Finalize(program);
  }

  // The buffer in rows of the transfer width, the last one short of the
  // rest where the width does not divide it.
  tiles::RowMemoryBuffer rows(
      width,
      static_cast<int32_t>(model::CeilDivide<int64_t>(scalar_bytes, width)));
  rows.byte_address = source.byte_address;
  LoopNest feed;
  tiles::InitNestByRow(feed, rows);
  feed.AddGeometryLoops(rows);
  const int32_t rest = static_cast<int32_t>(scalar_bytes % width);
  feed.SetAttribute16(width, rest == 0 ? width : rest);
  return EmitScalarMemoryInfeed(name, feed, endpoints, 0, 0, {}, program);
}

absl::Status MeshTensorMovementCodeGenerator::ScatterThroughStaging(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const emit::TileSet& endpoints, const RecordView& destination,
    absl::Span<const int32_t> channels,
    std::vector<InstructionProto>& program) {
  const auto record = [&](const TileCoord& t) -> const TileInfo& {
    return TileRecordAt(tiles, t.first, t.second);
  };
  const auto staging = [&](const TileCoord& t) {
    return NarrowBuffer(record(t), NarrowMemoryBufferKind::kRingDoubleBuffered);
  };
  // Out of each half of the staging buffer into the piece once the ring
  // has filled it (flag 14); the copy's passes counted on flag 19.
  const tiles::SyncFlagRef arrived =
      RelativeWait(ring_flags::kReceiveA, 1, 1, tiles::kPosition2Kind);
  KORVEX_ASSIGN_OR_RETURN(
      tiles::SyncFlagDelta delta,
      narrow_to_narrow_code_generator_->CopyFromDoubleBuffer(
          std::string(name),
          [&](const TileCoord& t) { return model::MemoryBuffer(staging(t)); },
          [&](const TileCoord& t) {
            return endpoints[FlatIndex(t)]
                       ? destination(record(t))
                       : model::MemoryBuffer(0, 0, model::TensorLayout{});
          },
          kDoubleBufferPosition, {&arrived, 1}, {}, program));
  // The ring refills a half once the copy has taken it out (flag 19).
  for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
      const TileCoord t = GroupTilePosition(parallelism(), group, r, c);
      const model::MemoryBuffer piece = destination(record(t));
      if (!HoldsPiece(piece)) continue;
      const model::MemoryBuffer halves = staging(t);
      if (!bandwidth_mode_.IsHighBandwidthAligned(halves)) {
        return LayerStatus(
            absl::StatusCode::kInvalidArgument, name,
            "Intermediate buffer MUST be aligned for high bandwidth mode");
      }
      tiles::RingLoopNest nest;
      tiles::InitNestByRow(nest, halves);
      tiles::AddDoubleBufferLoops(nest, halves, bandwidth_mode_.RowsFor(halves),
                                  static_cast<int32_t>(PieceBytes(piece)));
      MoveSyncPoint(nest, kDoubleBufferPosition);
      CheckTileWaitDistance(sync_flags(), 1);
      const emit::SyncFlagAccess copied_out = TileFlagCondition(
          sync_flags(), ring_flags::kStagedCopyOut,
          int64_t{sync_flags().tile_counters().At(ring_flags::kStagedCopyOut,
                                                  t.first, t.second, 0)} -
              1,
          1, tiles::kPosition2Kind);
      InstructionProto receive;
      KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
          "", false, nest, receive, channels, {&copied_out, 1}));
      instruction_list().Add(0, t, {0}, receive);
      delta.tile_counters().At(ring_flags::kReceiveA, t.first, t.second, 0) +=
          static_cast<int32_t>(nest.IterationsFromAttribute10());
    }
  }
  instruction_list().Finalize(program);
  sync_flags().Apply(delta);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
