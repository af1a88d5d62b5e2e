// Host input on chips with virtual channels: the host window is DMAed into
// staging memory a and received there row by row (global counter 0 counts
// the rows received, 2 the rows pushed on); the scalar core pushes each
// tile's piece onto the ring from there, and the tile stores it into its
// narrow memory in high-bandwidth ring packets.

#include <algorithm>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/builders/tile_region.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

// The DMA from the host into memory a.
constexpr int32_t kHostToMemoryA = 1;

// Both bounds are inclusive, and an empty piece lies inside any interval. A piece of 0..15 is not
// inside a host interval of 0..9.
bool Inside(const model::Interval& piece, const model::Interval& host) {
  return piece.empty() ||
         (piece.first >= host.first && piece.last <= host.last);
}

}  // namespace

// Emits the host address, the scalar core's receive into staging memory and the DMA that feeds it.
// The returned delta holds the transfer's counts and is not applied here: the caller's waits for
// arrived rows are computed from the counts before this transfer.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::StageHostRange(
    absl::string_view name, const HostTensorRecord& host,
    const HostRange& range, const model::RowMemoryBuffer& staging,
    std::vector<InstructionProto>& program) {
  const std::string layer(name);
  // Received rows not yet pushed on may not exceed what the staging memory
  // holds beside one row of every tile row of every batch index.
  const int64_t batches = model::Extent(host.box.batch);
  // With 64 staging rows, 2 batch indices and 4 tile rows the credit is 64 - 8 + 1 = 57, so 57
  // rows may arrive before any is pushed and the 58th waits for the first push. The lower bound of
  // 1 matters for small memories: with a credit of 0 the first row would wait for its own push and
  // never arrive. The upper bound keeps the wait distance within half the counter's range.
  const int64_t credit = std::clamp<int64_t>(
      int64_t{staging.rows} - batches * parallelism().group_tile_rows() + 1, 1,
      sync_flags().global_half_mask());
  KORVEX_RETURN_IF_ERROR(unsigned_code_generator_->AddImmediate(
      absl::StrCat(layer, "::dma"), range.address, range.address,
      static_cast<uint64_t>(range.byte_offset), program));
  KORVEX_ASSIGN_OR_RETURN(
      emit::HostTransfer staged,
      scalar_core_code_generator_->TransferToBuffer(
          layer, range.byte_size, AsScalarBuffer(staging),
          tiles::kInnermostLoopPosition,
          {GlobalCounterCondition(
              sync_flags(), ring_flags::kMemoryASent,
              int64_t{CurrentGlobal(ring_flags::kMemoryASent)} + 1 - credit, 1,
              tiles::kSyncProduceKind)},
          program));
  // The DMA length is what the receive reported, not the requested size, so that both sides handle
  // the same number of bytes.
  KORVEX_RETURN_IF_ERROR(hib_code_generator_->Dma(
      layer, kHostToMemoryA, range.address, staged.bytes, program));
  return staged.delta;
}

tiles::TileRegion MeshTensorMovementCodeGenerator::HostRegion(
    const HostTensorRecord& host) {
  return tiles::TileRegion(host.name, model::TensorLayout{host.box, {}},
                           host.element_bytes, {0, 0}, host.byte_offset);
}

// Rounds the start down to the host transfer width and leaves the end as it is. With a width of 64
// bytes, the range 100..300 becomes offset 64 and size 236. The bytes added in front are staged
// too, so offsets into staging must be taken from the window's start, not from the first piece.
HostRange MeshTensorMovementCodeGenerator::HostWindow(
    const HostTensorRecord& host, int64_t start, int64_t end) const {
  const int64_t alignment = config().host_interface().transfer_width_bits() / 8;
  const int64_t first = start / alignment * alignment;
  return HostRange{host.address, static_cast<int32_t>(first),
                   static_cast<int32_t>(end - first)};
}

// The rows are placed according to the number that have arrived so far, so this must be called
// before the counts of the new transfer are applied.
model::RowMemoryBuffer MeshTensorMovementCodeGenerator::MemoryAStaging() const {
  model::RowMemoryBuffer staging(0, 0);
  program::InitRowsMemoryBufferA(*memory_buffer_converter_,
                                 CurrentGlobal(ring_flags::kMemoryAArrived),
                                 staging);
  return staging;
}

// Writes the push directly into the program instead of queueing it, so pushes stand in the order
// of the calls. The infeed tokens are counted once the push has been emitted successfully.
absl::Status MeshTensorMovementCodeGenerator::PushFromMemoryA(
    const LoopNest& push, const emit::TileSet& endpoints,
    absl::Span<const int32_t> channels, const emit::SyncFlagAccess& arrived,
    std::vector<InstructionProto>& program) {
  isa::InfeedTypeProto source;
  source.mutable_narrow_memory();
  KORVEX_RETURN_IF_ERROR(instruction_emitter().ScalarCoreToRing(
      "", source, push, channels, endpoints, 0, {&arrived, 1},
      program.emplace_back()));
  CountInfeedTokens(endpoints);
  return absl::OkStatus();
}

// Checks whether the host data can go to the tiles without rearranging and lists the pieces in the
// order they are pushed. It emits nothing, so CanEmitHostToNarrowSlices can ask the same question
// that DirectHostToNarrow acts on. Offsets are in bytes of the host buffer, with `end` exclusive.
absl::StatusOr<std::vector<MeshTensorMovementCodeGenerator::HostPiece>>
MeshTensorMovementCodeGenerator::DirectHostPieces(
    absl::string_view name, const LayerTileInfo& tiles,
    const HostTensorRecord& host, const RecordView& destination) const {
  KORVEX_CHECK(destination != nullptr);
  if (parallelism().groups_x() > 1 || parallelism().groups_y() > 1) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       "data parallelism is not supported yet");
  }
  const int64_t packet = infeed_row_bytes();
  const tiles::TileRegion region = HostRegion(host);

  // Batch index outer, then rows, then columns.
  std::vector<HostPiece> pieces;
  // A tile gets a separate piece for each batch index of the host, its own batch interval being
  // replaced by that index. Two batch indices on four tiles give up to eight pieces. The batch
  // therefore needs no check against the host box below.
  for (int32_t b = host.box.batch.first; b <= host.box.batch.last; ++b) {
    for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
      for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
        HostPiece piece{{r, c}, destination(TileRecordAt(tiles, r, c))};
        if (!HoldsPiece(piece.buffer)) continue;
        model::TensorLayout slice = piece.buffer.slice();
        slice.box.batch = {b, b};
        const model::TensorBox& box = slice.box;
        if (!Inside(box.z, host.box.z) || !Inside(box.x, host.box.x) ||
            !Inside(box.y, host.box.y) ||
            !Inside(box.thread, host.box.thread)) {
          return LayerStatus(absl::StatusCode::kInvalidArgument, name,
                             "Z padding is not supported");
        }
        piece.buffer.SetSlice(slice);
        if (!bandwidth_mode_.IsHighBandwidthAligned(piece.buffer)) {
          return LayerStatus(absl::StatusCode::kInvalidArgument, name,
                             "Cannot use high bandwidth mode on output buffer");
        }
        // A run along z must fill whole packets, or one packet would hold data of two runs. With
        // packets of 64 bytes, a run of 128 bytes passes and one of 96 is refused.
        if ((model::Extent(box.z) * piece.buffer.element_bytes) % packet != 0) {
          return LayerStatus(absl::StatusCode::kInvalidArgument, name,
                             "Cannot split packet into multiple dimensions");
        }
        piece.start = region.OffsetOf(box);
        piece.end = region.EndOffsetOf(box);
        if (piece.start % packet != 0 || piece.end % packet != 0) {
          return LayerStatus(
              absl::StatusCode::kInvalidArgument, name,
              "Output slice is not aligned with ring packet boundary");
        }
        // The span in the host must be as long as the data itself. A piece that takes 64 bytes
        // from each of two host rows of 128 spans 192 bytes for 128 bytes of data and is refused.
        if (piece.end - piece.start !=
            model::Volume(box) * piece.buffer.element_bytes) {
          return LayerStatus(absl::StatusCode::kUnimplemented, name,
                             "Output slice must be contiguous in host buffer; "
                             "packet discarding is not supported yet");
        }
        // The pushes read staging memory front to back, so each piece must begin where the last
        // one ended. Pieces that cover the host without gaps but in another order than these loops
        // are refused as well.
        if (!pieces.empty() && piece.start != pieces.back().end) {
          return LayerStatus(absl::StatusCode::kUnimplemented, name,
                             "Output slices cannot overlap or have holes");
        }
        pieces.push_back(std::move(piece));
      }
    }
  }
  return pieces;
}

// Stages one window of host data, then queues the tiles' receives and finally pushes the pieces
// from staging. The receives are finalized before the first push so that they precede it in the
// program. All waits are computed from the counts before the transfer, which is why `staged`
// collects everything and is applied after the last push.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::DirectHostToNarrow(
    absl::string_view name, const LayerTileInfo& tiles,
    const HostTensorRecord& host, const RecordView& destination,
    std::vector<InstructionProto>& program) {
  // The rules, before anything is emitted.
  KORVEX_ASSIGN_OR_RETURN(const std::vector<HostPiece> pieces,
                          DirectHostPieces(name, tiles, host, destination));
  const int64_t packet = infeed_row_bytes();
  // No tile wants data, so this succeeds without staging anything.
  if (pieces.empty()) return tiles::SyncFlagDelta(config());

  // The pieces run back to back: the window spans the first piece's start
  // (down to the host DMA alignment) to the last piece's end.
  const HostRange window =
      HostWindow(host, pieces.front().start, pieces.back().end);
  const int64_t window_start = window.byte_offset;
  const model::RowMemoryBuffer staging = MemoryAStaging();
  KORVEX_ASSIGN_OR_RETURN(tiles::SyncFlagDelta staged,
                          StageHostRange(name, host, window, staging, program));
  // Nothing earlier on the tiles still uses their narrow memory once the
  // ring writes into it.
  KORVEX_RETURN_IF_ERROR(WaitForAllPipelines(/*clearing=*/true, program));
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                 ring_flags::kHostInputOwner, true, program));

  // The tiles' receives.
  for (const HostPiece& piece : pieces) {
    tiles::RingLoopNest nest;
    tiles::InitNestByRow(nest, piece.buffer);
    tiles::AddSourceTileLoops(nest, piece.buffer,
                              bandwidth_mode_.RowsFor(piece.buffer),
                              std::nullopt, false, false);
    // Every packet stored counts.
    MoveSyncPoint(nest, tiles::kInnermostLoopPosition);
    InstructionProto receive;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
        "", false, nest, receive, channels, {}));
    instruction_list().Add(0, piece.tile, {0}, receive);
    // The receives are added to the delta that came back from staging, so one Apply covers
    // staging, receives and pushes.
    staged.tile_counters().At(ring_flags::kReceiveA, piece.tile.first,
                              piece.tile.second, 0) +=
        static_cast<int32_t>(nest.IterationsFromAttribute10());
  }
  instruction_list().Finalize(program);

  // The scalar core's pushes, each row once it has arrived.
  const int32_t row_a = memory_a_row_bytes();
  int32_t pushed = 0;
  for (const HostPiece& piece : pieces) {
    emit::TileSet endpoints = NoEndpoints();
    endpoints[FlatIndex(piece.tile)] = true;
    // The piece's byte range becomes staging rows, with the start rounded down and the end rounded
    // up. With rows of 128 bytes, bytes 256..600 of the window give first 2 and last 5, so three
    // rows are pushed.
    const int32_t first =
        static_cast<int32_t>((piece.start - window_start) / row_a);
    const int32_t last = static_cast<int32_t>(
        model::CeilDivide<int64_t>(piece.end - window_start, row_a));
    model::RowMemoryBuffer from = staging;
    from.SetStartRow(staging.StartRow() + first);
    LoopNest push;
    tiles::InitNestByRow(push, from);
    push.AddDoubleBufferLoop(from, (last - first) * row_a,
                             static_cast<int32_t>(packet));
    MoveSyncPoint(push, tiles::kInnermostLoopPosition);
    // Row `first` has arrived once the counter has risen by first + 1, and each further step waits
    // for one more row. With the counter at 10 and `first` at 2, the push starts at 13. The
    // counter still shows the state before staging, since `staged` is not yet applied.
    CheckGlobalWaitDistance(sync_flags(), first + 1);
    const emit::SyncFlagAccess arrived = GlobalCounterCondition(
        sync_flags(), ring_flags::kMemoryAArrived,
        int64_t{CurrentGlobal(ring_flags::kMemoryAArrived)} + first + 1, 1,
        tiles::kSyncProduceKind);
    const int64_t rows = push.IterationsFromAttribute10();
    KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSync(name, program));
    KORVEX_RETURN_IF_ERROR(
        PushFromMemoryA(push, endpoints, channels, arrived, program));
    // These counts are what the receive in StageHostRange waits for: each pushed row frees a
    // staging row for the host data still to come.
    staged.global_counters()[ring_flags::kMemoryASent] +=
        static_cast<int32_t>(rows);
    pushed += static_cast<int32_t>(rows);
  }
  sync_flags().Apply(staged);
  KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSyncForTiles(name, pushed, program));
  // The counts are already applied, so the returned delta is empty and a caller that applies it
  // adds nothing twice.
  return tiles::SyncFlagDelta(config());
}

// Tries the direct road first and falls back to the staged one. An unchanged program size shows
// that the direct road failed before emitting anything, so the staged road starts clean. The fill
// value is passed to the staged road alone.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitHostToNarrowSlices(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const HostTensorRecord& host, const RecordView& destination,
    absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  // A late failure of the direct road is its own: its instructions are
  // already in the program. Only its rules' refusals lead to the staged
  // road.
  const size_t before = program.size();
  absl::StatusOr<tiles::SyncFlagDelta> direct =
      DirectHostToNarrow(name, tiles, host, destination, program);
  if (direct.ok() || program.size() != before) return direct;
  return StagedHostToNarrow(name, tiles, group, host, destination, fill_value,
                            program);
}

// Asks in the same order as EmitHostToNarrowSlices and emits nothing. The direct road ignores the
// fill value, so the tile option for it is looked at only after the direct rules have refused.
bool MeshTensorMovementCodeGenerator::CanEmitHostToNarrowSlices(
    const LayerTileInfo& tiles, int32_t group, const HostTensorRecord& host,
    const RecordView& destination, absl::Span<const uint8_t> fill_value) const {
  if (DirectHostPieces(host.name, tiles, host, destination).ok()) return true;
  if (!fill_value.empty() &&
      !config().tile_config().narrow_to_narrow_variant()) {
    return false;
  }
  return CheckStagedHostInput(host.name, tiles, group, host, destination,
                              /*parameters=*/false)
      .ok();
}

}  // namespace korvex::codegen
