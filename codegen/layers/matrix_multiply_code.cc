#include "codegen/layers/matrix_multiply_code.h"

#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/compute_op_args.h"
#include "codegen/layers/work_item_parameters.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_list.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "loops/sync/sync_flags.h"
#include "model/layers/kind_support.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compute_graph/compute_op_builders.h"

namespace korvex::codegen {
namespace {

// Per item: operations done (the move waits for the one before), operand
// moved (the operation waits for it).
constexpr int32_t kOperatedCounter = 1;
constexpr int32_t kMovedCounter = 13;
// The fence after the layer settles both pipelines.
constexpr uint32_t kClosingPipelines =
    (1u << kOperatedCounter) | (1u << kMovedCounter);

int32_t Exact(int64_t a, int64_t b) {
  KORVEX_CHECK(b > 0 && a % b == 0);
  return static_cast<int32_t>(a / b);
}

// Moves the signal of a nest to the loop carrying `kind`, or to the nest
// itself when no loop does.
void SignalAt(tiles::LoopNest& nest, int kind) {
  nest.ClearAttribute(tiles::kSyncProduceKind);
  nest.MarkPosition(nest.FindAttributeLoop(kind).value_or(nest.size()),
                    tiles::kSyncProduceKind);
}

}  // namespace

absl::Status GenerateMatrixMultiplyCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles) {
  if (!EmitFence(context, 0, 0, 0, 0, false, true).ok()) {
    return CompilerInternalError();
  }
  const bool marked = context.compile_target().IsFitterSelectedLayer(layer);
  const bool transposed = layer.layer_proto().matrix_multiply().transpose_rhs();
  const tiles::MemoryGeometry geometry(context.config());
  const int32_t right_bytes = tiles::InputElementSizeBytes(layer, 1);
  const int32_t lanes = Exact(geometry.line_bytes, right_bytes);
  const int32_t cells = context.config().tile_config().cells_per_tile();
  tiles::SyncFlags& flags = context.sync_flags();

  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      KORVEX_CHECK(tile.input_regions.has_value());
      const model::TensorMemoryBuffer& temp =
          WideBuffer(tile, WideMemoryBufferKind::kMatmulTemp);
      const auto sums_found =
          tile.wide_buffers.find(WideMemoryBufferKind::kPartialSum);
      KORVEX_CHECK(sums_found != tile.wide_buffers.end());
      const std::vector<TileInputRegion>& items = *tile.input_regions;
      for (int32_t k = 0; k < static_cast<int32_t>(items.size()); ++k) {
        const TileInputRegion& item = items[k];
        if (!HoldsData(item.buffer)) continue;
        KORVEX_CHECK(item.buffers.size() >= 2 &&
                     k < static_cast<int32_t>(sums_found->second.size()));
        const model::MemoryBuffer& left = item.buffers[0];
        const model::MemoryBuffer& right = item.buffers[1];
        const model::TensorMemoryBuffer& sums = sums_found->second[k];
        KORVEX_CHECK(Exact(right.row_width, right_bytes) == lanes);
        const bool double_buffered =
            model::Extent(temp.layout.memory.buffer) == 2;
        const std::optional<int32_t> half_rows =
            double_buffered ? std::optional<int32_t>(SizePerLastIndex(temp))
                            : std::nullopt;
        const int32_t repeats =
            Exact(model::Extent(left.slice().box.x), sums.RequiredRows());
        const model::TensorBox& out = item.buffer.slice().box;
        const int32_t passes = static_cast<int32_t>(
            repeats * model::Extent(out.y) * model::Extent(out.batch));
        const int32_t wide_elements = Exact(cells, temp.element_bytes);

        // The second operand into the temp buffer.
        tiles::LoopNest narrow;
        tiles::InitNestByRow(narrow, right);
        narrow.base = 2;
        if (transposed) {
          tiles::AddParameterBatchLoops(narrow, right, temp, repeats);
        } else {
          narrow.narrow_option = true;
          tiles::AddNarrowToWideRepeatLoops(narrow, right, temp, repeats);
        }
        tiles::LoopNest wide;
        tiles::InitNestByRow(wide, temp);
        wide.base = 2;
        tiles::AddZOutDoubleBufferLoops(wide, temp, right, transposed, passes);
        // A double buffer signals each half's pass, else each innermost
        // step.
        wide.ClearAttribute(tiles::kSyncProduceKind);
        wide.MarkPosition(double_buffered
                              ? wide.FindAttributeLoop(tiles::kPosition2Kind)
                                    .value_or(wide.size())
                              : 0,
                          tiles::kSyncProduceKind);
        // The move waits where it signals, one operation behind.
        const tiles::SyncFlagAccess operated =
            TileFlagWait(flags, kOperatedCounter, tile.y, tile.x, k, -1,
                         tiles::kSyncProduceKind);
        isa::InstructionProto movement;
        KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
            "", narrow, std::nullopt, wide, {}, {&operated, 1}, k, movement));
        emit::SetInstructionId(1, movement);
        context.instruction_groups().Add(0, {{tile.y, tile.x}, k}, movement);

        // The product.
        tiles::TensorTraversalLoops loops = tiles::BuildMatmulLoops(
            model::MakeRegionInLayoutAtOrigin(left.slice(), left.allocated()),
            model::MakeRegionInLayoutAtOrigin(right.slice(), right.allocated()),
            transposed, wide_elements, lanes, sums.RequiredRows(),
            temp.element_bytes, half_rows);
        tiles::FreezePartialLoops(loops);
        if (double_buffered) tiles::AddDoubleBufferLoop(loops);
        tiles::ComputeOpLoops op = tiles::BuildMatrixMultiplyComputeGraph(
            context.config(), loops, left, temp, sums, item.buffer,
            marked ? 1 : 0);
        // The operation signals through its output walk; it waits on its
        // pass loop.
        SignalAt(*op.output_loops, tiles::kPosition2Kind);
        KORVEX_CHECK(op.compute_loops->FindAttributeLoop(tiles::kPosition2Kind)
                         .has_value());
        const tiles::SyncFlagAccess moved = TileFlagWait(
            flags, kMovedCounter, tile.y, tile.x, k, 1, tiles::kPosition2Kind);
        emit::TensorOperationArgs args = ComputeOpArgs(layer, op);
        args.cell_operator = 0;
        args.syncs = {&moved, 1};
        args.bank_index = k;
        isa::InstructionProto operation;
        KORVEX_RETURN_IF_ERROR(
            context.instruction_emitter().TypedTensorOperation(args,
                                                               operation));
        emit::SetInstructionId(0, operation);
        context.instruction_groups().Add(1, {{tile.y, tile.x}, k}, operation);
      }
    }
  }
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  if (!EmitFence(context, kClosingPipelines, 0, 0, 0, false, true).ok()) {
    return CompilerInternalError();
  }
  tiles::TileCounterTable& counters = flags.mutable_tile_counters();
  for (int32_t kind : {kMovedCounter, kOperatedCounter}) {
    for (int32_t r = 0; r < counters.rows(); ++r) {
      for (int32_t c = 0; c < counters.columns(); ++c) {
        for (int32_t f = 0; f < counters.flags(); ++f) {
          if (tiles::SyncFlagCounterIsTracked(kind, f)) {
            counters.At(kind, r, c, f) = 0;
          }
        }
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
