// Host input for a tile group through the tiles' host-input buffers, for
// inputs whose pieces are not packet-aligned runs of the host tensor: the
// window is staged once in memory a; per batch index, the scalar core
// multicasts each tile row's part of it to the row's tiles, which store it
// whole in their host-input buffer (flag 14), and a narrow-to-narrow copy
// moves each tile's own piece into place (group 0 only; the copies serve
// every group).

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "memory/buffer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

// The sync-token condition bit of the infeed pipeline.
constexpr uint32_t kInfeedPipelineBit = 1u << 2;

// The piece of batch index `b`, its z no longer than the host's.
model::TensorLayout PieceOfBatch(const model::MemoryBuffer& buffer,
                                 const HostTensorRecord& host, int32_t b) {
  model::TensorLayout piece = buffer.slice();
  piece.box.batch = {b, b};
  piece.box.z.last = std::min(piece.box.z.last,
                              std::max(host.box.z.last - host.box.z.first, -1));
  return piece;
}

}  // namespace

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::StagedHostToNarrow(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const HostTensorRecord& host, const RecordView& destination,
    absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  return MulticastRows(name, tiles, group, host, destination, fill_value,
                       /*parameters=*/false, program);
}

absl::Status MeshTensorMovementCodeGenerator::EmitHostToTilesReplicated(
    absl::string_view name, const LayerTileInfo& tiles,
    const HostTensorRecord& host, const RecordView& destination,
    absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  return MulticastRows(name, tiles, 0, host, destination, fill_value,
                       /*parameters=*/true, program)
      .status();
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::MulticastRows(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const HostTensorRecord& host, const RecordView& destination,
    absl::Span<const uint8_t> fill_value, bool parameters,
    std::vector<InstructionProto>& program) {
  const TileInfo& first_tile = TileRecordAt(tiles, 0, 0);
  if (!first_tile.narrow_buffers.count(
          NarrowMemoryBufferKind::kHostInputSingleBuffer)) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       "host input through double-buffered host-input "
                       "buffers is not built yet for chips with virtual "
                       "channels");
  }
  const int32_t rows = parallelism().group_tile_rows();
  const int32_t columns = parallelism().group_tile_columns();
  const auto at = [&](int32_t r, int32_t c) {
    return GroupTilePosition(parallelism(), group, r, c);
  };
  const auto record = [&](const TileCoord& t) -> const TileInfo& {
    return TileRecordAt(tiles, t.first, t.second);
  };
  const auto intermediate = [&](const TileInfo& tile) {
    const auto found = tile.narrow_buffers.find(
        NarrowMemoryBufferKind::kHostInputSingleBuffer);
    KORVEX_CHECK(found != tile.narrow_buffers.end());
    return found->second;
  };

  // The window over every piece of the group, staged once.
  const tiles::TileRegion region = HostRegion(host);
  model::TensorLayout all;
  for (int32_t b = host.box.batch.first; b <= host.box.batch.last; ++b) {
    for (int32_t r = 0; r < rows; ++r) {
      model::TensorLayout row;
      for (int32_t c = 0; c < columns; ++c) {
        const model::MemoryBuffer piece = destination(record(at(r, c)));
        if (HoldsPiece(piece)) {
          model::TensorBoxMergeAdjacent(row, PieceOfBatch(piece, host, b));
        }
      }
      model::TensorBoxMergeAdjacent(all, row);
    }
  }
  if (all.box.empty()) return tiles::SyncFlagDelta(config());
  // Activations: the window of the pieces in memory a. Parameters: the
  // whole tensor in memory b, its offsets from the stream's start.
  HostRange window;
  model::RowMemoryBuffer staging(0, 0);
  tiles::SyncFlagDelta staged(config());
  if (parameters) {
    program::InitRowsMemoryBufferB(*memory_buffer_converter_,
                                   CurrentGlobal(ring_flags::kMemoryBFilled),
                                   staging);
    KORVEX_RETURN_IF_ERROR(StageParameterTensor(name, host, staging, program));
  } else {
    window =
        HostWindow(host, region.OffsetOf(all.box), region.EndOffsetOf(all.box));
    staging = MemoryAStaging();
    KORVEX_ASSIGN_OR_RETURN(
        staged, StageHostRange(name, host, window, staging, program));
  }
  const int32_t received_counter =
      parameters ? ring_flags::kMemoryBFilled : ring_flags::kMemoryAArrived;
  const int32_t owner =
      parameters ? ring_flags::kParameterOwner : ring_flags::kHostInputOwner;

  const int32_t packet = infeed_row_bytes();
  const int32_t row_a =
      parameters ? memory_b_row_bytes() : memory_a_row_bytes();
  tiles::SyncFlagDelta result(config());
  int32_t pushed = 0;
  std::optional<int32_t> previous_last;
  for (int32_t b = host.box.batch.first; b <= host.box.batch.last; ++b) {
    // Each tile row's part of this batch index.
    std::vector<model::TensorLayout> row_boxes(rows);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        const model::MemoryBuffer piece = destination(record(at(r, c)));
        if (HoldsPiece(piece)) {
          model::TensorBoxMergeAdjacent(row_boxes[r],
                                        PieceOfBatch(piece, host, b));
        }
      }
    }

    // The tiles' copies out of the host-input buffer, once the row has
    // arrived.
    if (group == 0 || parameters) {
      const auto source = [&](const TileInfo& tile) {
        const model::TensorLayout& row_box = row_boxes[tile.y % rows];
        const int32_t offset = region.OffsetOf(row_box.box) % packet;
        model::TensorLayout placed = row_box;
        placed.box.x = {0, std::max(host.box.x.last - host.box.x.first, -1)};
        placed.box.batch = {b, b};
        model::MemoryBuffer buffer = intermediate(tile);
        buffer.byte_address = buffer.address() + offset;
        buffer.mutable_allocated() = placed;
        buffer.SetSlice(PieceOfBatch(destination(tile), host, b));
        return buffer;
      };
      const auto target = [&](const TileInfo& tile) {
        model::MemoryBuffer piece = destination(tile);
        piece.SetSlice(PieceOfBatch(piece, host, b));
        return piece;
      };
      // The copy waits at its z run, the one loop its nests mark.
      const auto arrived = [&](const TileInfo& tile) {
        const int64_t pending =
            result.tile_counters().At(ring_flags::kReceiveA, tile.y, tile.x, 0);
        CheckTileWaitDistance(sync_flags(), pending + 1);
        return std::vector<emit::SyncFlagAccess>{
            TileFlagCondition(sync_flags(), ring_flags::kReceiveA,
                              pending + 1 +
                                  sync_flags().tile_counters().At(
                                      ring_flags::kReceiveA, tile.y, tile.x, 0),
                              1, tiles::kNarrowToNarrowKind)};
      };
      const auto skip = [&](const TileInfo& tile) {
        return !HoldsPiece(destination(tile));
      };
      KORVEX_RETURN_IF_ERROR(
          narrow_to_narrow_code_generator_->CopyWithFillValue(
              std::string(name), tiles, source, target, arrived, skip,
              fill_value, program));
    }

    for (int32_t r = 0; r < rows; ++r) {
      const model::TensorLayout& row_box = row_boxes[r];
      if (row_box.box.empty()) continue;
      emit::TileSet endpoints = NoEndpoints();
      for (int32_t c = 0; c < columns; ++c) {
        if (HoldsPiece(destination(record(at(r, c))))) {
          endpoints[FlatIndex(at(r, c))] = true;
        }
      }
      const int32_t first = static_cast<int32_t>(
          (region.OffsetOf(row_box.box) - window.byte_offset) / row_a);
      const int32_t last = static_cast<int32_t>(model::CeilDivide<int64_t>(
          region.EndOffsetOf(row_box.box) - window.byte_offset, row_a));
      KORVEX_ASSIGN_OR_RETURN(
          const std::vector<int32_t> channels,
          vc_manager_->RouteTransfer(ToEndpointSet(endpoints), owner, false,
                                     program));
      for (int32_t c = 0; c < columns; ++c) {
        const TileCoord t = at(r, c);
        if (!HoldsPiece(destination(record(t)))) continue;
        const model::MemoryBuffer buffer = intermediate(record(t));
        if (!bandwidth_mode_.IsHighBandwidthAligned(buffer)) {
          return LayerStatus(
              absl::StatusCode::kInvalidArgument, name,
              "Intermediate buffer MUST be aligned for high bandwidth mode");
        }
        // The row's bytes from the buffer's start.
        model::TensorLayout bytes;
        bytes.box = {{0, (last - first) * row_a / buffer.element_bytes - 1},
                     {0, 0},
                     {0, 0},
                     {b, b},
                     {0, 0}};
        model::MemoryBuffer copy(buffer.row_width, buffer.data_type, bytes);
        copy.byte_address = buffer.byte_address;
        tiles::RingLoopNest nest;
        tiles::InitNestByRow(nest, copy);
        tiles::AddSourceTileLoops(nest, copy, bandwidth_mode_.RowsFor(copy),
                                  std::nullopt, false, false);
        MoveSyncPoint(nest, tiles::kInnermostLoopPosition);
        InstructionProto receive;
        KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
            "", false, nest, receive, channels, {}));
        instruction_list().Add(0, t, {0}, receive);
        const int32_t received =
            static_cast<int32_t>(nest.IterationsFromAttribute10());
        if (parameters) {
          // Every group receives what group 0 does.
          result.AddOnTiles(parallelism(), ring_flags::kReceiveA, t.first,
                            t.second, std::nullopt, received);
        } else {
          result.tile_counters().At(ring_flags::kReceiveA, t.first, t.second,
                                    0) += received;
        }
      }
      if (parameters) instruction_list().ReplicateToTiles();
      instruction_list().Finalize(program);

      model::RowMemoryBuffer from = staging;
      from.SetStartRow(staging.StartRow() + first);
      LoopNest push;
      tiles::InitNestByRow(push, from);
      if (parameters) {
        push.SplitForDoubleBuffer(from, (last - first) * row_a);
      } else {
        push.AddDoubleBufferLoop(from, (last - first) * row_a, packet);
      }
      MoveSyncPoint(push, tiles::kInnermostLoopPosition);
      CheckGlobalWaitDistance(sync_flags(), first + 1);
      const emit::SyncFlagAccess ready = GlobalCounterCondition(
          sync_flags(), received_counter,
          int64_t{CurrentGlobal(received_counter)} + first + 1, 1,
          tiles::kSyncProduceKind);
      KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSync(name, program));
      if (!parameters && previous_last.has_value() && first > *previous_last) {
        // Rows of the window no tile takes count as pushed on, so that the
        // staging credit covers them.
        const int32_t gap = first - *previous_last;
        const int64_t value =
            int64_t{CurrentGlobal(ring_flags::kMemoryASent)} +
            staged.global_counters()[ring_flags::kMemoryASent] + gap;
        KORVEX_RETURN_IF_ERROR(instruction_emitter().GlobalSyncToken(
            "", 1u << ring_flags::kMemoryASent,
            static_cast<int32_t>(value & sync_flags().global_mask()),
            kInfeedPipelineBit, {}, NoEndpoints(), NoEndpoints(), 0,
            config().scalar_core().preemption_supported()
                ? std::optional<bool>(false)
                : std::nullopt,
            program.emplace_back()));
        staged.global_counters()[ring_flags::kMemoryASent] += gap;
      }
      const std::string row_name = absl::StrCat(name, "::y_", r);
      KORVEX_RETURN_IF_ERROR(
          parameters ? EmitParameterInfeed(row_name, push, endpoints, 0, 0,
                                           {&ready, 1}, program)
                     : EmitActivationInfeed(row_name, push, endpoints, 0, 0,
                                            {&ready, 1}, program));
      const int32_t n = static_cast<int32_t>(push.IterationsFromAttribute10());
      if (!parameters) staged.global_counters()[ring_flags::kMemoryASent] += n;
      pushed += n;
      previous_last = last;
      for (int32_t c = 0; c < columns; ++c) {
        if (endpoints[FlatIndex(at(r, c))]) {
          staged.tile_counters().At(ring_flags::kRingToken, at(r, c).first,
                                    at(r, c).second, 0) += 1;
        }
      }
    }
  }
  if (parameters) {
    sync_flags().AdvanceGlobal(
        ring_flags::kMemoryBFilled,
        static_cast<int32_t>(model::CeilDivide<int64_t>(
            host.byte_offset + model::Volume(host.box) * host.element_bytes,
            row_a)));
    sync_flags().AdvanceGlobal(ring_flags::kMemoryBSent, pushed);
    sync_flags().Apply(staged);
    sync_flags().Apply(result);
    KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSyncForTiles(name, pushed, program));
    return tiles::SyncFlagDelta(config());
  }
  sync_flags().Apply(staged);
  KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSyncForTiles(name, pushed, program));
  return result;
}

}  // namespace korvex::codegen
