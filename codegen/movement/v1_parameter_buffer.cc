// A named parameter tensor from the host into a scalar-memory buffer, by a
// loop through the ring: staged in memory b (by DMA, unless the parameter
// stream already brings it), sent by one parameter infeed whose only
// destination is the scalar core, and taken back by one outfeed.
//
// Global counter 1 counts rows of memory b filled and 3 rows sent on; the
// staging area starts at the row counter 1 names.

#include "codegen/movement/ring_flags.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/sync_point.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

namespace {

// The DMA from the host into memory b.
constexpr int32_t kHostToMemoryB = 2;

}  // namespace

absl::Status TensorMovementCodeGeneratorV1::EmitParameterBufferToScalar(
    absl::string_view name, const HostTensorRecord& host,
    const model::ScalarMemoryBuffer& destination,
    std::vector<InstructionProto>& program) {
  const std::string layer(name);
  const tiles::MemoryGeometry& geometry = *memory_buffer_converter_;
  model::RowMemoryBuffer area(0, 0);
  program::InitRowsMemoryBufferB(
      geometry, CurrentGlobal(ring_flags::kMemoryBFilled), area);
  model::ScalarMemoryBuffer staging(area.row_width, area.rows);
  staging.byte_address = area.byte_address;
  const int64_t end =
      host.byte_offset + model::Volume(host.box) * int64_t{host.element_bytes};
  const int64_t bytes =
      model::CeilDivide<int64_t>(end, area.row_width) * area.row_width;
  const int64_t global_limit = sync_flags().global_half_mask();

  if (!parameter_stream_info().transfer_done().contains(host.name)) {
    const int64_t ahead =
        std::min<int64_t>(geometry.memory_b_rows, global_limit);
    CheckGlobalDistance(1 - ahead);
    KORVEX_RETURN_IF_ERROR(scalar_core_code_generator_->TransferFromBuffer(
        layer, static_cast<int32_t>(end), staging,
        tiles::kInnermostLoopPosition,
        {GlobalCondition(
            ring_flags::kMemoryBSent,
            int64_t{CurrentGlobal(ring_flags::kMemoryBSent)} - ahead + 1, 1,
            tiles::kSyncProduceKind)},
        program));
  }
  if (!parameter_stream_info().dma_done().contains(host.name)) {
    KORVEX_RETURN_IF_ERROR(
        hib_code_generator_->Dma(layer, kHostToMemoryB, host.address,
                                 static_cast<int32_t>(bytes), program));
  }

  LoopNest infeed;
  tiles::InitNestByRow(infeed, area);
  infeed.AddDoubleBufferLoop(area, static_cast<int32_t>(bytes),
                             infeed_row_bytes());
  MoveSyncPoint(infeed, tiles::kInnermostLoopPosition);
  KORVEX_CHECK(global_limit >= 1);
  KORVEX_RETURN_IF_ERROR(EmitParameterInfeed(
      name, infeed, ScalarCoreEndpoints(), 0, 1,
      {GlobalCondition(ring_flags::kMemoryBFilled,
                       int64_t{CurrentGlobal(ring_flags::kMemoryBFilled)} + 1,
                       1, tiles::kSyncProduceKind)},
      program));
  const int32_t rows = static_cast<int32_t>(infeed.IterationsFromAttribute10());
  sync_flags().AdvanceGlobal(ring_flags::kMemoryBFilled, rows);
  sync_flags().AdvanceGlobal(ring_flags::kMemoryBSent, rows);

  LoopNest receive;
  tiles::InitNestByRow(receive, destination);
  receive.AddGeometryLoops(destination);
  return instruction_emitter().OutfeedFromRing("", receive, {}, 0,
                                               program.emplace_back());
}

}  // namespace korvex::codegen
