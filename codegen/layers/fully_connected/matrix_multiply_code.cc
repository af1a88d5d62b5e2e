#include "codegen/layers/fully_connected/matrix_multiply_code.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/common/compute_op_args.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "loops/sync/sync_flags.h"
#include "model/layers/matrix_multiply_layer.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compute_graph/compute_op_builders.h"

namespace korvex::codegen {
namespace {

// Per-tile flags: the right operand's arrival in wide memory, and the
// operation that consumes it.
constexpr int32_t kMovedFlag = 1;
constexpr int32_t kComputedFlag = 13;
// Counts the operation's writes of its output: the layers after it wait on
// it.
constexpr int32_t kProgressFlag = 0;
// Where the signals and waits of the pair sit: the loop alternating
// between the temp buffer's halves, else the innermost loop.
constexpr int32_t kHalvesPosition = 2;
constexpr int32_t kInnermostPosition = 1;
// The fence after the layer waits for pipelines 1 and 13.
constexpr uint32_t kPairPipelines = 0x2002;

int32_t Exact(int64_t value, int64_t divisor) {
  KORVEX_CHECK(divisor > 0 && value % divisor == 0);
  return static_cast<int32_t>(value / divisor);
}

// The operation signals the progress flag of its bank at every pass of its
// output's produce loop, on its tile and on the tiles of the other groups
// its list is replicated to: their mirror follows.
void AdvanceProgress(tiles::SyncFlags& flags, const TileInfo& tile,
                     int32_t bank, int64_t passes) {
  const Parallelism& parallelism = flags.parallelism();
  for (int32_t gy = 0; gy < parallelism.groups_y(); ++gy) {
    for (int32_t gx = 0; gx < parallelism.groups_x(); ++gx) {
      int32_t& value = flags.mutable_tile_counters().At(
          kProgressFlag, gy * parallelism.group_tile_rows() + tile.y,
          gx * parallelism.group_tile_columns() + tile.x, bank);
      value = static_cast<int32_t>(
          (static_cast<uint64_t>(value) + static_cast<uint64_t>(passes)) &
          flags.tile_mask());
    }
  }
}

// What every work item of the layer shares.
struct MatmulPlan {
  bool transposed = false;  // The right operand is batched (transposed).
  uint8_t marked = 0;
  int32_t row_bytes = 0;    // A: the bytes of one wide-memory line.
  int32_t cells = 0;        // B: the cells of a tile.
  int32_t right_bytes = 0;  // Element bytes of the right operand.
};

absl::Status EmitWorkItem(ModelCodeGenerator& context, const Layer& layer,
                          const MatmulPlan& plan, const TileInfo& tile,
                          int32_t k, const TileInputRegion& item) {
  const model::TensorMemoryBuffer& temp =
      WideBuffer(tile, WideMemoryBufferKind::kMatmulTemp);
  const auto partials =
      tile.wide_buffers.find(WideMemoryBufferKind::kPartialSum);
  KORVEX_CHECK(partials != tile.wide_buffers.end() &&
               k < static_cast<int32_t>(partials->second.size()));
  const model::TensorMemoryBuffer& partial = partials->second[k];
  KORVEX_CHECK(item.buffers.size() >= 2);
  const model::MemoryBuffer& left = item.buffers[0];
  const model::MemoryBuffer& right = item.buffers[1];
  const model::MemoryBuffer& output = item.buffer;

  const int32_t narrow_elements = Exact(plan.row_bytes, plan.right_bytes);
  KORVEX_CHECK(Exact(right.row_width, plan.right_bytes) == narrow_elements);
  const bool doubled = temp.IsDoubleBuffered();
  const std::optional<int32_t> half_rows =
      doubled ? std::optional<int32_t>(temp.RowsPerBuffer()) : std::nullopt;
  const int32_t repeats =
      Exact(model::Extent(left.slice().box.x), partial.RequiredRows());
  const model::TensorBox& out = output.slice().box;
  const int32_t loop_count =
      out.y.empty() || out.batch.empty()
          ? 0
          : static_cast<int32_t>(repeats * model::Extent(out.y) *
                                 model::Extent(out.batch));
  const int32_t wide_elements = Exact(plan.cells, temp.element_bytes);

  tiles::LoopNest narrow;
  tiles::InitNestByRow(narrow, right);
  if (plan.transposed) {
    tiles::AddParameterBatchLoops(narrow, right, temp, repeats);
  } else {
    narrow.narrow_option = true;
    tiles::AddNarrowToWideRepeatLoops(narrow, right, temp, repeats);
  }
  tiles::LoopNest wide;
  tiles::InitNestByRow(wide, temp);
  tiles::AddZOutDoubleBufferLoops(wide, temp, right, plan.transposed,
                                  loop_count);
  wide.MoveMarker(tiles::kSyncProduceKind,
                  doubled ? kHalvesPosition : kInnermostPosition);

  const tiles::TileCoord coord{tile.y, tile.x};
  tiles::SyncFlags& flags = context.sync_flags();
  KORVEX_CHECK(flags.tile_half_mask() >= 1);
  // The movement waits where it signals: per half, else per pass. A fill
  // overwrites what the operation read two fills before when the halves
  // take turns, and what it read one fill before in a single buffer.
  const int32_t reads_behind = doubled ? -1 : 0;
  const tiles::SyncFlagAccess moved =
      TileFlagWait(flags, kMovedFlag, tile.y, tile.x, k, reads_behind,
                   tiles::kSyncProduceKind);
  isa::InstructionProto movement;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
      "", narrow, std::nullopt, wide, {}, {&moved, 1}, k, movement));
  emit::SetInstructionId(1, movement);
  context.instruction_groups().Add(0, {coord, k}, movement);

  tiles::TensorTraversalLoops loops = tiles::BuildMatmulLoops(
      model::MakeRegionInLayoutAtOrigin(left.slice(), left.allocated()),
      model::MakeRegionInLayoutAtOrigin(right.slice(), right.allocated()),
      plan.transposed, wide_elements, narrow_elements, partial.RequiredRows(),
      temp.element_bytes, half_rows);
  tiles::FreezePartialLoops(loops);
  if (doubled) tiles::AddDoubleBufferLoop(loops);
  tiles::ComputeOpLoops op = tiles::BuildMatrixMultiplyComputeGraph(
      context.config(), loops, left, temp, partial, output, plan.marked);
  // The operation signals as it finishes with each half of the temp buffer
  // it reads; the main walk itself carries no signal.
  op.compute_loops->ClearAttribute(tiles::kSyncProduceKind);
  op.param_loops->MoveMarker(tiles::kSyncProduceKind, kHalvesPosition);

  const tiles::SyncFlagAccess ready = TileFlagWait(
      flags, kComputedFlag, tile.y, tile.x, k, 1, tiles::kPosition2Kind);
  emit::TensorOperationArgs args = ComputeOpArgs(layer, op);
  args.cell_operator = 0;
  args.syncs = {&ready, 1};
  args.bank_index = k;
  isa::InstructionProto operation;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().TypedTensorOperation(args, operation));
  emit::SetInstructionId(0, operation);
  context.instruction_groups().Add(1, {coord, k}, operation);
  AdvanceProgress(flags, tile, k, op.output_loops->IterationsFromAttribute10());
  return absl::OkStatus();
}

// Flags 13 and 1 of every tile back to 0 where they are followed.
void ResetPairFlags(ModelCodeGenerator& context, const LayerTileInfo& tiles) {
  tiles::SyncFlags& flags = context.sync_flags();
  const int32_t banks = context.config().tile_config().threads_per_tile();
  for (const int32_t flag : {kComputedFlag, kMovedFlag}) {
    for (const std::vector<TileInfo>& row : tiles.rows) {
      for (const TileInfo& tile : row) {
        for (int32_t bank = 0; bank < banks; ++bank) {
          if (!tiles::SyncFlagCounterIsTracked(flag, bank)) continue;
          flags.mutable_tile_counters().At(flag, tile.y, tile.x, bank) = 0;
        }
      }
    }
  }
}

// The roads built: every work item's right operand fits the tile's single
// "matmul_temp" buffer whole, or its z_in blocks pass through the buffer's
// two halves in turn, and its rows divide as the loops need.
bool ItemsFitTheirBuffers(const ModelCodeGenerator& context,
                          const LayerTileInfo& tiles) {
  const int32_t row_bytes = context.memory_geometry().line_bytes;
  const int32_t cells = context.config().tile_config().cells_per_tile();
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (SliceEmpty(tile.output_buffer)) continue;
      if (!tile.input_regions.has_value()) return false;
      const auto temps =
          tile.wide_buffers.find(WideMemoryBufferKind::kMatmulTemp);
      const auto partials =
          tile.wide_buffers.find(WideMemoryBufferKind::kPartialSum);
      if (temps == tile.wide_buffers.end() || temps->second.empty() ||
          partials == tile.wide_buffers.end()) {
        return false;
      }
      const model::TensorMemoryBuffer& temp = temps->second.front();
      const model::ParameterTensorLayout& layout = temp.layout;
      // The buffer holds every z-out of the operand (the layout's batch
      // slot), and all of its z_in blocks unless its halves take them in
      // turn.
      if (temp.element_bytes <= 0 || cells % temp.element_bytes != 0 ||
          model::Extent(layout.memory.z_out) <
              model::Extent(layout.tensor.box.batch) ||
          (!temp.IsDoubleBuffered() && temp.ZInBlockCount() > 1)) {
        return false;
      }
      const std::vector<TileInputRegion>& items = *tile.input_regions;
      for (size_t k = 0; k < items.size(); ++k) {
        if (SliceEmpty(items[k].buffer)) continue;
        if (items[k].buffers.size() < 2 || k >= partials->second.size()) {
          return false;
        }
        const model::MemoryBuffer& left = items[k].buffers[0];
        const model::MemoryBuffer& right = items[k].buffers[1];
        const int32_t e = right.element_bytes;
        const int32_t rows = partials->second[k].RequiredRows();
        if (e <= 0 || row_bytes % e != 0 || right.row_width != row_bytes ||
            rows <= 0 || model::Extent(left.slice().box.x) % rows != 0) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

bool CoversMatrixMultiply(const ModelCodeGenerator& context,
                          const Layer& layer) {
  return dynamic_cast<const MatrixMultiplyLayer*>(&layer) != nullptr &&
         layer.inputs().size() >= 2 &&
         ItemsFitTheirBuffers(context,
                              context.compile_target().TileInfoOf(layer));
}

absl::Status GenerateMatrixMultiplyCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles) {
  const auto* matmul = dynamic_cast<const MatrixMultiplyLayer*>(&layer);
  KORVEX_CHECK(matmul != nullptr && layer.inputs().size() >= 2);
  if (!ItemsFitTheirBuffers(context, tiles)) {
    return absl::UnimplementedError(
        "Matrix multiply with a right operand larger than its single wide "
        "buffer is not generated.");
  }
  if (!EmitFence(context, 0, 0, 0, 0, false, false).ok()) {
    return CompilerInternalError();
  }
  MatmulPlan plan;
  plan.transposed = matmul->parameters().transpose_rhs();
  plan.marked = context.compile_target().IsFitterSelectedLayer(layer) ? 1 : 0;
  plan.row_bytes = context.memory_geometry().line_bytes;
  plan.cells = context.config().tile_config().cells_per_tile();
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (SliceEmpty(tile.output_buffer)) continue;
      KORVEX_CHECK(tile.input_regions.has_value());
      // Items keep their list position as bank and group key; empty ones
      // are skipped without renumbering the rest.
      for (const int32_t k : NonEmptyWorkItems(tile)) {
        const TileInputRegion& item = (*tile.input_regions)[k];
        KORVEX_CHECK(item.buffers.size() >= 2);
        plan.right_bytes = item.buffers[1].element_bytes;
        KORVEX_RETURN_IF_ERROR(
            EmitWorkItem(context, layer, plan, tile, k, item));
      }
    }
  }
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  if (!EmitFence(context, kPairPipelines, 0, 0, 0, false, false).ok()) {
    return CompilerInternalError();
  }
  ResetPairFlags(context, tiles);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
