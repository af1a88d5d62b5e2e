// Parameter tensors on chips with virtual channels: staged in memory b
// (received and DMAed unless the parameter stream already brings them;
// global counter 1 counts rows received, 3 rows pushed on), then pushed
// onto the ring.

#include <algorithm>
#include <string>

#include "absl/strings/str_format.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "loops/buffers/buffer_views.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

// The DMA from the host into memory b.
constexpr int32_t kHostToMemoryB = 2;

}  // namespace

// Splits a transfer into whole packets and one shorter last one, counted in rows of row_bytes.
// With 32-byte rows and 128-byte packets, 320 bytes give rows = 4, packets = 2 and, from the 64
// bytes left, partial_rows = 2.
OutfeedWindow MakeOutfeedWindow(int32_t bytes, int32_t packet,
                                int32_t row_bytes) {
  KORVEX_CHECK(row_bytes > 0 && packet % row_bytes == 0);
  OutfeedWindow window;
  window.rows = packet / row_bytes;
  window.packets = bytes / packet;
  const int32_t rest = bytes - window.packets * packet;
  // An exact multiple of the packet skips this and leaves the partial fields at their defaults. A
  // rest that is not whole rows stops at the check.
  if (rest > 0) {
    KORVEX_CHECK(rest % row_bytes == 0);
    window.partial_rows = rest / row_bytes;
    window.has_partial = 1;
  }
  return window;
}

// Emits up to two instructions and advances no global counter itself. The wait below is built from
// the current sent count, so callers advance the counters only after this call.
absl::Status MeshTensorMovementCodeGenerator::StageParameterTensor(
    absl::string_view name, const HostTensorRecord& host,
    const model::RowMemoryBuffer& staging,
    std::vector<InstructionProto>& program) {
  const std::string layer(name);
  // The offset counts as data: rows are staged from the start of the stream, not from the tensor's
  // first byte.
  const int64_t bytes =
      host.byte_offset + model::Volume(host.box) * int64_t{host.element_bytes};
  // Received rows not yet pushed on may not exceed what memory b holds
  // beside one row of every tile row of every batch index.
  const int64_t credit = std::clamp<int64_t>(
      int64_t{staging.rows} -
          model::Extent(host.box.batch) * parallelism().group_tile_rows() + 1,
      1, sync_flags().global_half_mask());
  if (!parameter_stream_info().transfer_done().contains(host.name)) {
    KORVEX_RETURN_IF_ERROR(scalar_core_code_generator_->TransferFromBuffer(
        layer, static_cast<int32_t>(bytes), AsScalarBuffer(staging),
        tiles::kInnermostLoopPosition,
        {GlobalCounterCondition(
            sync_flags(), ring_flags::kMemoryBSent,
            int64_t{CurrentGlobal(ring_flags::kMemoryBSent)} + 1 - credit, 1,
            tiles::kSyncProduceKind)},
        program));
  }
  // Checked apart from the receive, since the stream may have done either one alone. The DMA
  // length is rounded up to whole staging rows: 300 bytes with 128-byte rows become 384.
  if (!parameter_stream_info().dma_done().contains(host.name)) {
    KORVEX_RETURN_IF_ERROR(hib_code_generator_->Dma(
        layer, kHostToMemoryB, host.address,
        static_cast<int32_t>(AlignUp(bytes, staging.row_width)), program));
  }
  return absl::OkStatus();
}

absl::Status MeshTensorMovementCodeGenerator::EmitParameterBufferToScalar(
    absl::string_view name, const HostTensorRecord& host,
    const model::ScalarMemoryBuffer& destination,
    std::vector<InstructionProto>& program) {
  model::RowMemoryBuffer staging(0, 0);
  // The staging rows depend on the filled counter, so this must run before that counter is
  // advanced below.
  program::InitRowsMemoryBufferB(*memory_buffer_converter_,
                                 CurrentGlobal(ring_flags::kMemoryBFilled),
                                 staging);
  const int64_t bytes =
      host.byte_offset + model::Volume(host.box) * int64_t{host.element_bytes};
  // Memory b's rows go onto the ring whole: the outfeed takes all of them,
  // whole packets and a last partial one, into the buffer's first rows.
  const int32_t pushed =
      static_cast<int32_t>(AlignUp(bytes, staging.row_width));
  const OutfeedWindow window =
      MakeOutfeedWindow(pushed, infeed_row_bytes(), scalar_row_bytes());
  const int32_t received = window.packets * window.rows + window.partial_rows;
  // The count includes the leading offset and the padding of the last row, so the buffer may need
  // more rows than the tensor alone. Refusing here leaves the program without any instruction from
  // this call.
  if (received > destination.RowCount()) {
    return LayerStatus(
        absl::StatusCode::kInvalidArgument, name,
        absl::StrFormat("a scalar-memory buffer of %d rows cannot take the "
                        "%d rows of %s that the ring delivers",
                        destination.RowCount(), received, host.name));
  }
  KORVEX_RETURN_IF_ERROR(StageParameterTensor(name, host, staging, program));

  // The tensor pushed onto the ring to the scalar core itself.
  LoopNest push;
  tiles::InitNestByRow(push, staging);
  push.SplitForDoubleBuffer(staging, pushed);
  MoveSyncPoint(push, tiles::kInnermostLoopPosition);
  KORVEX_CHECK(sync_flags().global_half_mask() >= 1);
  // The first pass waits for one row beyond the current filled count and each later pass for one
  // more, so no row is pushed before it has arrived.
  const emit::SyncFlagAccess filled = GlobalCounterCondition(
      sync_flags(), ring_flags::kMemoryBFilled,
      int64_t{CurrentGlobal(ring_flags::kMemoryBFilled)} + 1, 1,
      tiles::kSyncProduceKind);
  const int32_t rows = static_cast<int32_t>(push.IterationsFromAttribute10());
  KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSync(name, program));
  const emit::TileSet scalar_core = ToTileSet(ScalarCoreEndpointMask());
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                 ring_flags::kParameterOwner, false, program));
  KORVEX_RETURN_IF_ERROR(EmitParameterInfeed(name, push, scalar_core, 0, 0,
                                             {&filled, 1}, program));
  // Both counters move by the same number because everything staged is also pushed on. Moving them
  // before the infeed is built would shift the value it waits for.
  sync_flags().AdvanceGlobal(ring_flags::kMemoryBFilled, rows);
  sync_flags().AdvanceGlobal(ring_flags::kMemoryBSent, rows);
  KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSyncForTiles(name, rows, program));

  // The view covers just the rows the ring delivers, leaving the rest of a larger destination out
  // of the receive.
  const tiles::RowMemoryBuffer shape = tiles::MakeBufferShape(
      model::InitPartialMemoryBuffer(destination, 0, received));
  LoopNest receive;
  tiles::InitNestByRow(receive, shape);
  receive.AddGeometryLoops(shape);
  receive.target_value = 0;
  // With the sync point outside all loops the outfeed signals once for the whole tensor, which is
  // why its counter advances by 1 and not by the row count.
  MoveSyncPoint(receive, tiles::kOutsideLoopPosition);
  KORVEX_RETURN_IF_ERROR(instruction_emitter().OutfeedToHost(
      "", receive, channels, {}, program.emplace_back()));
  sync_flags().AdvanceGlobal(ring_flags::kOutfeeds, 1);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
