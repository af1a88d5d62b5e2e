// Host input for a tile group through the tiles' host-input buffers, for
// inputs whose pieces are not packet-aligned runs of the host tensor: the
// window is staged once in memory a; per batch index, the scalar core
// multicasts each tile row's part of it to the row's tiles (flag 14 counts
// what each stores), and a narrow-to-narrow copy moves each tile's own
// piece into place (group 0 only; the copies serve every group). A single
// host-input buffer takes the whole row part, counted once when all of it
// is in; a double buffer takes only the ring steps that hold the tile's
// piece, pass by pass into alternate halves, each pass counted and each
// half released (flag 19) by the copy's pass out of it.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "loops/builders/double_buffer_builders.h"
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

int64_t AlignDown(int64_t value, int64_t step) { return value - value % step; }

// A host-input double buffer takes a tile's piece of its row's multicast
// pass by pass, each pass the ring steps that hold the next `lines` host
// rows (y positions) of the piece, into one half from its start. As
// `lines` rows are whole steps, the piece starts at the same offset of
// every half, and each of its host rows is one run there when the piece
// spans the host's z or a single x.
int32_t LinesPerPass(const tiles::TileRegion& region, int64_t step) {
  return region.Count(static_cast<int32_t>(step));
}

int64_t HalfBytes(const model::MemoryBuffer& buffer) {
  return int64_t{buffer.RequiredRows()} / 2 * buffer.row_width;
}

// The piece of batch index b as it lies in one half: lines of the host
// row's elements, the piece's run sliced out of each.
model::MemoryBuffer PieceInHalf(const model::MemoryBuffer& buffer, int32_t half,
                                int64_t step, const tiles::TileRegion& region,
                                const HostTensorRecord& host,
                                const model::TensorBox& piece) {
  const int32_t lines = LinesPerPass(region, step);
  const int32_t z = static_cast<int32_t>(model::Extent(host.box.z));
  const int32_t in_line = (piece.x.first - host.box.x.first) * z +
                          (piece.z.first - host.box.z.first);
  const int32_t run =
      static_cast<int32_t>(model::Extent(piece.x) * model::Extent(piece.z));
  const int32_t y = static_cast<int32_t>(model::Extent(piece.y));
  model::TensorLayout allocated;
  allocated.box = {{0, z * static_cast<int32_t>(model::Extent(host.box.x)) - 1},
                   {0, lines - 1},
                   {0, 0},
                   {0, 0},
                   {0, 0}};
  model::TensorLayout slice = allocated;
  slice.box.z = {in_line, in_line + run - 1};
  slice.box.x = {0, std::min(lines, y) - 1};
  model::MemoryBuffer view = buffer;
  view.byte_address = static_cast<int32_t>(
      buffer.address() + half * HalfBytes(buffer) +
      region.OffsetOf(piece) % step - int64_t{in_line} * buffer.element_bytes);
  view.mutable_allocated() = allocated;
  view.SetSlice(slice);
  return view;
}

// Why the piece cannot pass through the halves of `buffer`, received from
// the multicast of host bytes [stream_start, stream_end) of its row box in
// steps of `step` bytes; OK when it can.
absl::Status CheckHalves(absl::string_view name,
                         const model::MemoryBuffer& buffer, int64_t step,
                         const tiles::TileRegion& region,
                         const HostTensorRecord& host,
                         const model::TensorBox& row_box,
                         const model::TensorBox& piece, int64_t stream_start,
                         int64_t stream_end) {
  const auto refuse = [&](absl::string_view why) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       absl::StrCat("host input through double-buffered "
                                    "host-input buffers: ",
                                    why));
  };
  if (buffer.element_bytes != host.element_bytes ||
      model::Extent(buffer.allocated().box.batch) != 1 ||
      buffer.RequiredRows() <= 0 || buffer.RequiredRows() % 2 != 0) {
    return refuse("the buffer is not two halves of the input's elements");
  }
  if (stream_start != AlignDown(region.OffsetOf(row_box), step) ||
      stream_end !=
          model::CeilDivide<int64_t>(region.EndOffsetOf(row_box), step) *
              step) {
    return refuse("the row's multicast does not fall into the receive's steps");
  }
  if (model::Extent(piece.z) != model::Extent(host.box.z) &&
      model::Extent(piece.x) != 1) {
    return refuse("a piece must take whole z runs or a single x");
  }
  const int32_t lines = LinesPerPass(region, step);
  model::TensorBox first = piece;
  first.y.last = std::min(piece.y.last, piece.y.first + lines - 1);
  const int64_t first_end =
      model::CeilDivide<int64_t>(region.EndOffsetOf(first), step) * step;
  const int64_t first_start = AlignDown(region.OffsetOf(first), step);
  if (first_end - first_start > HalfBytes(buffer)) {
    return refuse("a pass does not fit into half of the buffer");
  }
  if (model::Extent(piece.y) > lines) {
    model::TensorBox later = piece;
    later.y.first = piece.y.first + lines;
    if (AlignDown(region.OffsetOf(later), step) < first_end) {
      return refuse("successive passes share a ring step");
    }
  }
  const int32_t in_line =
      (piece.x.first - host.box.x.first) * model::Extent(host.box.z) +
      (piece.z.first - host.box.z.first);
  if (buffer.address() + region.OffsetOf(piece) % step <
      int64_t{in_line} * buffer.element_bytes) {
    return refuse("the piece's host rows start before the buffer");
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status MeshTensorMovementCodeGenerator::CheckStagedHostInput(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const HostTensorRecord& host, const RecordView& destination,
    bool parameters) const {
  // The layer's first tile says which host-input buffers the tiles have.
  const TileInfo& first_tile = TileRecordAt(tiles, 0, 0);
  const bool single = first_tile.narrow_buffers.count(
                          NarrowMemoryBufferKind::kHostInputSingleBuffer) > 0;
  if (!single && !first_tile.narrow_buffers.count(
                     NarrowMemoryBufferKind::kHostInputDoubleBuffer)) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       "the tiles have no host-input buffer for host input "
                       "that does not take the direct road");
  }
  const NarrowMemoryBufferKind kind =
      single ? NarrowMemoryBufferKind::kHostInputSingleBuffer
             : NarrowMemoryBufferKind::kHostInputDoubleBuffer;
  const int32_t rows = parallelism().group_tile_rows();
  const int32_t columns = parallelism().group_tile_columns();
  const auto at = [&](int32_t r, int32_t c) {
    return GroupTilePosition(parallelism(), group, r, c);
  };
  const auto record = [&](const TileCoord& t) -> const TileInfo& {
    return TileRecordAt(tiles, t.first, t.second);
  };
  // Every tile with a piece receives it through its own host-input buffer,
  // aligned for the high-bandwidth receive.
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      const TileInfo& tile = record(at(r, c));
      if (!HoldsPiece(destination(tile))) continue;
      const auto found = tile.narrow_buffers.find(kind);
      if (found == tile.narrow_buffers.end()) {
        return LayerStatus(absl::StatusCode::kUnimplemented, name,
                           "a tile with a piece has no host-input buffer");
      }
      if (!bandwidth_mode_.IsHighBandwidthAligned(found->second)) {
        return LayerStatus(
            absl::StatusCode::kInvalidArgument, name,
            "Intermediate buffer MUST be aligned for high bandwidth mode");
      }
    }
  }
  // The pieces of a row, and the rows, must join into one window.
  const auto row_boxes_of =
      [&](int32_t b) -> std::optional<std::vector<model::TensorLayout>> {
    std::vector<model::TensorLayout> row_boxes(rows);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        const model::MemoryBuffer piece = destination(record(at(r, c)));
        if (!HoldsPiece(piece)) continue;
        const model::TensorLayout own = PieceOfBatch(piece, host, b);
        if (!model::StridedBoxContains(host.box, own.box) ||
            !model::CanMergeAdjacent(row_boxes[r], own)) {
          return std::nullopt;
        }
        model::TensorBoxMergeAdjacent(row_boxes[r], own);
      }
    }
    return row_boxes;
  };
  const auto apart = [&] {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       "host input whose pieces do not join into one window "
                       "of the host tensor");
  };
  model::TensorLayout all;
  for (int32_t b = host.box.batch.first; b <= host.box.batch.last; ++b) {
    const std::optional<std::vector<model::TensorLayout>> row_boxes =
        row_boxes_of(b);
    if (!row_boxes.has_value()) return apart();
    for (const model::TensorLayout& row : *row_boxes) {
      if (!model::CanMergeAdjacent(all, row)) return apart();
      model::TensorBoxMergeAdjacent(all, row);
    }
  }
  if (single || all.box.empty()) return absl::OkStatus();

  // Receives into halves skip the other tiles' steps of their row's
  // multicast: each piece must fit that.
  const tiles::TileRegion region = HostRegion(host);
  const HostRange window = parameters
                               ? HostRange{}
                               : HostWindow(host, region.OffsetOf(all.box),
                                            region.EndOffsetOf(all.box));
  const int64_t row_a =
      parameters ? memory_b_row_bytes() : memory_a_row_bytes();
  for (int32_t b = host.box.batch.first; b <= host.box.batch.last; ++b) {
    const std::vector<model::TensorLayout> row_boxes = *row_boxes_of(b);
    for (int32_t r = 0; r < rows; ++r) {
      if (row_boxes[r].box.empty()) continue;
      const int64_t first =
          (region.OffsetOf(row_boxes[r].box) - window.byte_offset) / row_a;
      const int64_t last = model::CeilDivide<int64_t>(
          region.EndOffsetOf(row_boxes[r].box) - window.byte_offset, row_a);
      for (int32_t c = 0; c < columns; ++c) {
        const TileInfo& tile = record(at(r, c));
        if (!HoldsPiece(destination(tile))) continue;
        const model::MemoryBuffer& buffer = tile.narrow_buffers.at(kind);
        KORVEX_RETURN_IF_ERROR(CheckHalves(
            name, buffer,
            int64_t{bandwidth_mode_.RowsFor(buffer)} * buffer.row_width, region,
            host, row_boxes[r].box,
            PieceOfBatch(destination(tile), host, b).box,
            window.byte_offset + first * row_a,
            window.byte_offset + last * row_a));
      }
    }
  }
  return absl::OkStatus();
}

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
  KORVEX_RETURN_IF_ERROR(
      CheckStagedHostInput(name, tiles, group, host, destination, parameters));
  // The layer's first tile says which host-input buffers the tiles have.
  const TileInfo& first_tile = TileRecordAt(tiles, 0, 0);
  const bool single = first_tile.narrow_buffers.count(
                          NarrowMemoryBufferKind::kHostInputSingleBuffer) > 0;
  const NarrowMemoryBufferKind kind =
      single ? NarrowMemoryBufferKind::kHostInputSingleBuffer
             : NarrowMemoryBufferKind::kHostInputDoubleBuffer;
  const int32_t rows = parallelism().group_tile_rows();
  const int32_t columns = parallelism().group_tile_columns();
  const auto at = [&](int32_t r, int32_t c) {
    return GroupTilePosition(parallelism(), group, r, c);
  };
  const auto record = [&](const TileCoord& t) -> const TileInfo& {
    return TileRecordAt(tiles, t.first, t.second);
  };
  const auto intermediate = [&](const TileInfo& tile) {
    const auto found = tile.narrow_buffers.find(kind);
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
  const HostRange window = parameters
                               ? HostRange{}
                               : HostWindow(host, region.OffsetOf(all.box),
                                            region.EndOffsetOf(all.box));
  const int32_t row_a =
      parameters ? memory_b_row_bytes() : memory_a_row_bytes();
  const auto row_boxes_of = [&](int32_t b) {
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
    return row_boxes;
  };
  // The staging rows [first, last) that hold a row box.
  const auto first_row = [&](const model::TensorLayout& row_box) {
    return static_cast<int32_t>(
        (region.OffsetOf(row_box.box) - window.byte_offset) / row_a);
  };
  const auto last_row = [&](const model::TensorLayout& row_box) {
    return static_cast<int32_t>(model::CeilDivide<int64_t>(
        region.EndOffsetOf(row_box.box) - window.byte_offset, row_a));
  };
  const auto step_of = [&](const model::MemoryBuffer& buffer) {
    return int64_t{bandwidth_mode_.RowsFor(buffer)} * buffer.row_width;
  };

  model::RowMemoryBuffer staging(0, 0);
  tiles::SyncFlagDelta staged(config());
  if (parameters) {
    program::InitRowsMemoryBufferB(*memory_buffer_converter_,
                                   CurrentGlobal(ring_flags::kMemoryBFilled),
                                   staging);
    KORVEX_RETURN_IF_ERROR(StageParameterTensor(name, host, staging, program));
  } else {
    staging = MemoryAStaging();
    KORVEX_ASSIGN_OR_RETURN(
        staged, StageHostRange(name, host, window, staging, program));
  }
  const int32_t received_counter =
      parameters ? ring_flags::kMemoryBFilled : ring_flags::kMemoryAArrived;
  const int32_t owner =
      parameters ? ring_flags::kParameterOwner : ring_flags::kHostInputOwner;

  const int32_t packet = infeed_row_bytes();
  tiles::SyncFlagDelta result(config());
  int32_t pushed = 0;
  std::optional<int32_t> previous_last;
  for (int32_t b = host.box.batch.first; b <= host.box.batch.last; ++b) {
    // Each tile row's part of this batch index.
    const std::vector<model::TensorLayout> row_boxes = row_boxes_of(b);

    // The tiles' copies out of the host-input buffer, once the row has
    // arrived: out of a single buffer at once, out of the halves pass by
    // pass (their passes released on flag 19, counted once this batch
    // index's receives are).
    std::optional<tiles::SyncFlagDelta> released;
    if (!single && (group == 0 || parameters)) {
      const auto piece_at = [&](const TileCoord& t) {
        return PieceOfBatch(destination(record(t)), host, b);
      };
      // The receive fills the lower half first; the copy reads the second
      // of two equal buffers first.
      const auto half = [&](int32_t h) {
        return [&, h](const TileCoord& t) {
          const model::MemoryBuffer buffer = intermediate(record(t));
          return PieceInHalf(buffer, h, step_of(buffer), region, host,
                             piece_at(t).box);
        };
      };
      const auto target = [&](const TileCoord& t) {
        model::MemoryBuffer piece = destination(record(t));
        if (HoldsPiece(piece)) piece.SetSlice(piece_at(t));
        return piece;
      };
      const auto arrived = [&](const TileCoord& t) {
        const int64_t pending = result.tile_counters().At(ring_flags::kReceiveA,
                                                          t.first, t.second, 0);
        CheckTileWaitDistance(sync_flags(), pending + 1);
        return std::vector<emit::SyncFlagAccess>{TileFlagCondition(
            sync_flags(), ring_flags::kReceiveA,
            pending + 1 +
                sync_flags().tile_counters().At(ring_flags::kReceiveA, t.first,
                                                t.second, 0),
            1, tiles::kPosition2Kind)};
      };
      KORVEX_ASSIGN_OR_RETURN(
          released, narrow_to_narrow_code_generator_->CopyFromBufferPair(
                        std::string(name), half(1), half(0), target,
                        kDoubleBufferPosition, arrived, fill_value, program));
    }
    if (single && (group == 0 || parameters)) {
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
      // The receive of the row signals once, when all its packets are in:
      // every pass of the copy (its z runs) waits for that one signal.
      const auto arrived = [&](const TileInfo& tile) {
        const int64_t pending =
            result.tile_counters().At(ring_flags::kReceiveA, tile.y, tile.x, 0);
        CheckTileWaitDistance(sync_flags(), pending + 1);
        return std::vector<emit::SyncFlagAccess>{
            TileFlagCondition(sync_flags(), ring_flags::kReceiveA,
                              pending + 1 +
                                  sync_flags().tile_counters().At(
                                      ring_flags::kReceiveA, tile.y, tile.x, 0),
                              0, tiles::kNarrowToNarrowKind)};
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
      // Parameters are received on the matching tiles of every group (the
      // receives are replicated below), so the row goes to all of them.
      emit::TileSet endpoints = NoEndpoints();
      const int32_t groups = parameters ? parallelism().group_count() : 1;
      for (int32_t c = 0; c < columns; ++c) {
        if (!HoldsPiece(destination(record(at(r, c))))) continue;
        for (int32_t g = 0; g < groups; ++g) {
          const TileCoord t =
              parameters ? GroupTilePosition(parallelism(), g, r, c) : at(r, c);
          endpoints[FlatIndex(t)] = true;
        }
      }
      const int32_t first = first_row(row_box);
      const int32_t last = last_row(row_box);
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
        InstructionProto receive;
        tiles::RingLoopNest nest;
        if (!single) {
          // This tile's passes of the row's multicast, each into the half
          // the copy has released.
          const model::TensorLayout piece =
              PieceOfBatch(destination(record(t)), host, b);
          const int32_t step_rows = bandwidth_mode_.RowsFor(buffer);
          tiles::InitNestByRow(nest, buffer);
          tiles::AddDoubleBufferRegionLoops(nest, buffer, step_rows, region,
                                            row_box.box, piece.box);
          nest.SetAttribute16(step_rows * buffer.row_width);
          MoveSyncPoint(nest, kDoubleBufferPosition);
          const int64_t pending = result.tile_counters().At(
              ring_flags::kStagedCopyOut, t.first, t.second, 0);
          CheckTileWaitDistance(sync_flags(), std::abs(pending - 1));
          const emit::SyncFlagAccess copied_out = TileFlagCondition(
              sync_flags(), ring_flags::kStagedCopyOut,
              pending - 1 +
                  sync_flags().tile_counters().At(ring_flags::kStagedCopyOut,
                                                  t.first, t.second, 0),
              1, tiles::kPosition2Kind);
          KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
              "", false, nest, receive, channels, {&copied_out, 1}));
        } else {
          // The row's bytes from the buffer's start.
          model::TensorLayout bytes;
          bytes.box = {{0, (last - first) * row_a / buffer.element_bytes - 1},
                       {0, 0},
                       {0, 0},
                       {b, b},
                       {0, 0}};
          model::MemoryBuffer copy(buffer.row_width, buffer.data_type, bytes);
          copy.byte_address = buffer.byte_address;
          tiles::InitNestByRow(nest, copy);
          tiles::AddSourceTileLoops(nest, copy, bandwidth_mode_.RowsFor(copy),
                                    std::nullopt, false, false);
          // One signal once the whole row part is in.
          MoveSyncPoint(nest, tiles::kOutsideLoopPosition);
          KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
              "", false, nest, receive, channels, {}));
        }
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
    }
    if (released.has_value()) result.Add(*released);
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
