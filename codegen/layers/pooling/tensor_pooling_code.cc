/*
 * Turns one pooling layer into instructions: preparation first, then one tensor operation per work
 * item that holds output, then the relocation of the results, all between two full fences. The
 * layer's mode and its position table choose the preparation: a row of ones, per-position
 * multipliers, or a start value for maxima. Preparation steps count their flag signals into a
 * shared delta, while the operations build their waits from the context's own sync flags. The
 * delta therefore reaches those flags only after the last operation has been built, and the
 * progress counter moves only after the relocation.
 */
#include "codegen/layers/pooling/tensor_pooling_code.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/common/compute_op_args.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/layers/pooling/max_partial_sum_start.h"
#include "codegen/layers/pooling/pooling_multipliers.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/constant_rows.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_list.h"
#include "loops/builders/elementwise_nests.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/nest_initialisers.h"
#include "loops/compute/compute_loops.h"
#include "model/graph/layer_size_queries.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"
#include "tiles/compute_graph/compute_op_builders.h"

namespace korvex::codegen {
namespace {

// The layer mode that takes the maximum path; the other covered modes, 2 and 3, both take the sum
// path.
constexpr int32_t kMax = 1;
// The operation kind of a maximum accumulated over its window, and its
// cell operator.
constexpr int32_t kMaxPoolingKind = 7;
constexpr int32_t kMaxCellOperator = 3;
// Operation progress, and the wide-memory start of the maxima.
constexpr int32_t kProgressCounter = 0;
// Same number as kMultiplierCounter. The two roles do not meet in one layer: the maximum path
// waits on this one, the sum path on the other.
constexpr int32_t kWideStartCounter = 13;
// The per-position multipliers' arrival in wide memory, per bank.
constexpr int32_t kMultiplierCounter = 13;
// The attribute that marks a compute nest itself (no loop of it), where a
// wait outside all loops attaches.
constexpr int32_t kBeforeAllLoops = tiles::kNarrowToNarrowKind;

// A box of zero volume means the tile or work item has nothing to produce, and callers then skip
// it.
bool HoldsData(const model::MemoryBuffer& buffer) {
  return model::Volume(buffer.slice().box) > 0;
}

// Every window divides alike: sums and maxima keep no table, averages a
// table of ones.
bool DividesAlike(const PoolingLayer& layer) {
  // An empty table also gives true, since all_of holds over no entries; that is how layers without
  // a table land here. {1, 1, 1} divides alike, {1, 2, 1} does not.
  const std::vector<uint16_t>& table = layer.position_table();
  return std::all_of(table.begin(), table.end(),
                     [](uint16_t entry) { return entry == 1; });
}

int32_t KernelX(const Layer& layer) {
  return layer.layer_proto().kernel_x_dim();
}
int32_t KernelY(const Layer& layer) {
  return layer.layer_proto().kernel_y_dim();
}

// Sum or average of one work item: the window's elements times the row of
// ones.
absl::Status EmitSumOperation(ModelCodeGenerator& context,
                              const PoolingLayer& layer, const TileInfo& tile,
                              const TileInputRegion& item, int32_t index,
                              bool multiplier_loaded,
                              isa::InstructionProto& instruction) {
  // Only the first buffer is read; the caller has checked that the list is not empty.
  const model::MemoryBuffer& input = item.buffers.front();
  const tiles::TensorTraversalLoops loops = tiles::BuildBlockedAvgPoolLoops(
      layer,
      model::MakeRegionInLayoutAtOrigin(input.slice(), input.allocated()),
      item.region, true, context.config());
  tiles::ComputeOpLoops op = tiles::BuildPoolingComputeGraph(
      context.config(), loops, KernelY(layer), KernelX(layer), input,
      WideBuffer(tile, WideMemoryBufferKind::kPoolingScratch), item.buffer);
  emit::TensorOperationArgs args = ComputeOpArgs(layer, op);
  std::vector<tiles::SyncFlagAccess> waits;
  if (multiplier_loaded) {
    // The wait names the bank of this work item, because the multipliers are copied into wide
    // memory per item.
    waits.push_back(TileFlagWait(context.sync_flags(), kMultiplierCounter,
                                 tile.y, tile.x, index, 1,
                                 tiles::kDoubleBufferKind));
    args.syncs = waits;
  }
  args.bank_index = index;
  return context.instruction_emitter().TypedTensorOperation(args, instruction);
}

// Maximum of one work item, accumulated over the window in the tile's wide
// "partial_sum" buffer when it has one (after its minus-infinity start),
// else in place.
absl::Status EmitMaxOperation(ModelCodeGenerator& context,
                              const PoolingLayer& layer, const TileInfo& tile,
                              const TileInputRegion& item, int32_t index,
                              isa::InstructionProto& instruction) {
  const model::MemoryBuffer& input = item.buffers.front();
  const model::MemoryBuffer& output = item.buffer;
  const tiles::TensorTraversalLoops loops = tiles::BuildBlockedPoolingLoops(
      layer,
      model::MakeRegionInLayoutAtOrigin(input.slice(), input.allocated()),
      model::MakeRegionInLayoutAtOrigin(output.slice(), output.allocated()),
      true, context.config());
  const int32_t block_bytes =
      context.config().tile_config().narrow_transfer_bytes();
  // The first half of the test guards the remainder and the division below against zero. With
  // blocks of 4 bytes, one-byte elements would give a step of 4 and two-byte elements a step of 2.
  KORVEX_CHECK(output.element_bytes > 0 &&
               block_bytes % output.element_bytes == 0);
  tiles::LoopNest write = tiles::InitWithBufferStepLoops(
      output, context.lane_count(), block_bytes / output.element_bytes);
  // The signal mark is taken off first so that it ends up in one place only: on the position loop
  // or, when the nest has none, at size(), which stands for the nest itself.
  write.ClearAttribute(tiles::kSyncProduceKind);
  write.MarkPosition(
      write.FindAttributeLoop(tiles::kPosition3Kind).value_or(write.size()),
      tiles::kSyncProduceKind);
  const int32_t window = KernelX(layer) * KernelY(layer);
  // Counted on the write nest, so the sums nest below is sized by the output it feeds. A 3 x 3
  // kernel over 10 positions gives 9 inner steps and 10 outer ones.
  const int32_t positions = static_cast<int32_t>(write.IterationCount(1));
  tiles::ComputeOpLoops op = tiles::BuildPoolingComputeGraphKind5(
      context.config(), loops, input, output);
  std::vector<tiles::SyncFlagAccess> waits;
  tiles::LoopNest sums;
  const auto partial =
      tile.wide_buffers.find(WideMemoryBufferKind::kPartialSum);
  // A missing entry and an empty buffer list mean the same: the maximum accumulates in place and
  // waits for no start.
  if (partial != tile.wide_buffers.end() && !partial->second.empty()) {
    sums =
        tiles::InitInnerOuterBuffer(partial->second.front(), window, positions);
    // The mark must not already sit on a loop, or the wait could attach there instead of ahead of
    // the whole nest.
    KORVEX_CHECK(
        !op.compute_loops->FindAttributeLoop(kBeforeAllLoops).has_value());
    op.compute_loops->MarkPosition(op.compute_loops->size(), kBeforeAllLoops);
    // Bank 0 whatever the item's index, unlike the multiplier wait: the start is signalled on bank
    // 0 even when the maximum reading it runs on another bank.
    waits.push_back(TileFlagWait(context.sync_flags(), kWideStartCounter,
                                 tile.y, tile.x, 0, 1, kBeforeAllLoops));
  } else {
    // Without a buffer to address, the nest still gets the same window and position loops, so its
    // shape matches the other branch.
    sums.address_mode = 3;
    tiles::AddInnerOuterLoops(
        sums, context.config().tile_config().wide_memory_bytes_per_cell(),
        window, positions);
  }
  sums.output_flag = true;
  sums.output_mode = 1;
  emit::TensorOperationArgs args;
  args.kind = kMaxPoolingKind;
  args.cell_operator = kMaxCellOperator;
  // The arguments point into op, sums and write, so these locals must stay alive until the
  // instruction has been built.
  args.main = op.compute_loops.get();
  args.activation = op.input_loops.get();
  args.sums = &sums;
  args.output = &write;
  args.nlu = emit::OutputStageToNluParameters(layer);
  args.syncs = waits;
  args.bank_index = index;
  return context.instruction_emitter().TypedTensorOperation(args, instruction);
}

// The rectangles of every tile holding output, a fence on their writes,
// then the per-item copies into wide memory, counted into `delta`.
absl::Status EmitPerPositionMultipliers(ModelCodeGenerator& context,
                                        const PoolingLayer& layer,
                                        const LayerTileInfo& tiles,
                                        tiles::SyncFlagDelta& delta) {
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      if (!FillPoolingScratchRectangles(context, layer, tile).ok()) {
        return CompilerInternalError();
      }
    }
  }
  // The pending fills have to enter the program before the fence does; otherwise the fence would
  // not cover them and the copies could read rectangles not yet written.
  FlushInstructionGroups(context);
  KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  KORVEX_CHECK(context.config().tile_config().narrow_transfer_bytes() %
                   context.lane_count() ==
               0);
  KORVEX_RETURN_IF_ERROR(CopyPoolingMultipliers(context, tiles, delta));
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

}  // namespace

// Modes 1 to 3 are covered; 0 or 4 gives false. The generator checks this and stops on any other
// mode, so callers need to ask first.
bool TensorPoolingCovers(const PoolingLayer& layer) {
  const int32_t mode = layer.mode();
  return mode >= 1 && mode <= 3;
}

absl::Status GenerateTensorPoolingCode(ModelCodeGenerator& context,
                                       const PoolingLayer& layer,
                                       const LayerTileInfo& tiles) {
  KORVEX_CHECK(TensorPoolingCovers(layer));
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  const int32_t mode = layer.mode();
  const int32_t block = tiles::ZBlockCount(layer, context.compile_target());
  KORVEX_CHECK(block > 0);
  const bool ones = DividesAlike(layer);
  // Maxima need no multiplier. Sums and uniform averages share one row of ones, and only averages
  // with differing entries go on to the per-position multipliers.
  if (mode != kMax && ones) {
    KORVEX_RETURN_IF_ERROR(EmitPoolingOnesRow(context, layer, tiles));
  }
  tiles::SyncFlagDelta delta(context.config());
  // Averages over windows of differing sizes: each tile's multipliers,
  // then each work item's share of them in wide memory.
  const bool multiplier_loaded = mode != kMax && !ones;
  if (multiplier_loaded) {
    KORVEX_RETURN_IF_ERROR(
        EmitPerPositionMultipliers(context, layer, tiles, delta));
  }
  // Emitted ahead of the operations because a maximum with a wide partial-sum buffer waits for
  // this start.
  if (MaxOverNegativeBound(layer, context.config()) &&
      !InitMaxPoolPartialSums(context, layer, tiles, delta).ok()) {
    return CompilerInternalError();
  }
  // Rounded up so that a partial last block counts too: 20 channels in blocks of 8 make 3.
  const int32_t z_blocks = static_cast<int32_t>(model::CeilDivide<int64_t>(
      model::RangeSize(layer.output_region().z), block));
  const int32_t threads = context.config().tile_config().threads_per_tile();
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      // The index j picks both the input region and the flag bank, so there must be exactly one
      // region per thread, empty ones included.
      KORVEX_CHECK(tile.input_regions.has_value() &&
                   static_cast<int32_t>(tile.input_regions->size()) == threads);
      for (int32_t j = 0; j < threads; ++j) {
        const TileInputRegion& item = (*tile.input_regions)[j];
        if (!HoldsData(item.buffer)) continue;
        KORVEX_CHECK(!item.buffers.empty());
        isa::InstructionProto instruction;
        KORVEX_RETURN_IF_ERROR(
            mode == kMax
                ? EmitMaxOperation(context, layer, tile, item, j, instruction)
                : EmitSumOperation(context, layer, tile, item, j,
                                   multiplier_loaded, instruction));
        emit::SetInstructionId(0, instruction);
        context.instruction_groups().Add(0, {{tile.y, tile.x}, j}, instruction);
      }
    }
  }
  // Applied only now, since the operations above built their waits from the counters as they stood
  // before the preparation's signals.
  context.sync_flags().Apply(delta);
  FlushInstructionGroups(context);
  const RelocationSyncHook waits = TileSyncWaits(context, tiles);
  KORVEX_RETURN_IF_ERROR(RefusalOrInternalError(
      RelocateConcatenationInput(context, layer, tiles, waits, block)));
  // Advanced by one step per z block, and only after the relocation is emitted, so that its waits
  // are still counted from the value before this layer.
  context.sync_flags().Advance(kProgressCounter, z_blocks);
  return OkOrInternalError(EmitFullFence(context, false).ok());
}

}  // namespace korvex::codegen
