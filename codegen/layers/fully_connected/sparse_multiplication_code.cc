#include "codegen/layers/fully_connected/sparse_multiplication_code.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/tile_queries.h"
#include "codegen/layers/fully_connected/fully_connected_operation.h"
#include "codegen/layers/fully_connected/fully_connected_tile_plan.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "emit/code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/nest_initialisers.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "model/graph/parameter_store.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/status_macros.h"
#include "tiles/relayout/parameter_relayout.h"
#include "tiles/relayout/sparse_relayout.h"

namespace korvex::codegen {
namespace {

// What every tile shares.
struct SparsePlan {
  model::TensorMemoryBuffer scale_bias{0, 0, 0, model::ParameterTensorLayout()};
  bool has_scale_bias = false;
  // Where every tile finds the whole input vector: tile (0, 0)'s merged
  // input buffer (its first input buffer without one).
  model::MemoryBuffer input{1, 0, model::TensorLayout()};
  int32_t counter = kStreamedParameterCounter;
  // Cached in place in the computing tiles' narrow memory (mesh chips):
  // each work item copies its own rows into wide memory.
  bool cached = false;
  // The first per-block layout: z-out elements (Z), sync block rows (S)
  // and bitmap rows, whose difference places the bitmap.
  int32_t z_out_elements = 0;
  int32_t sync_block_rows = 0;
  int32_t bitmap_rows = 0;
  // 1, 2 or 3: one, two or four weights per kept entry of the bitmap.
  int32_t sparse_mode = 1;
  bool marked = false;
};

// The per-tile counter of products done.
constexpr int32_t kOperationDoneCounter = 1;

int32_t SparseModeOfBlock(int32_t block) {
  return block == 1 ? 1 : block == 2 ? 2 : 3;
}

SparsePlan MakePlan(const ModelCodeGenerator& context, const Layer& layer,
                    const LayerTileInfo& tiles) {
  SparsePlan plan;
  if (const auto scale_bias = SharedScaleBiasBuffer(tiles)) {
    plan.scale_bias = *scale_bias;
    plan.has_scale_bias = plan.scale_bias.LayoutIsComplete();
  }
  plan.input = SharedInputBuffer(layer, tiles);
  const auto& layouts =
      context.compile_target().Record(layer).thread_parameter_layouts;
  KORVEX_CHECK(layouts.has_value() && !layouts->empty());
  const tiles::ZOutBlockLayout& block = layouts->front().z_out_block;
  plan.z_out_elements = block.z_out_elements;
  plan.sync_block_rows =
      static_cast<int32_t>(model::RangeSize(block.row_region.y));
  plan.bitmap_rows = block.bitmap_rows;
  plan.sparse_mode =
      SparseModeOfBlock(tiles::ParameterRowBitmap(layer).block());
  plan.marked = context.compile_target().IsFitterSelectedLayer(layer);
  return plan;
}

// The cells whose rows of 16 channels one product row spans.
int32_t ProductCells(const ModelCodeGenerator& context, bool marked) {
  return marked ? context.config().tile_config().cells_per_group() : 1;
}

// The parameter loads of a work item: one per z-out block of the sparse
// layout its outputs span, as the stream sends them and the product takes
// them (the wide buffer's cells hold no more of a block than that).
int32_t SparseLoads(const SparsePlan& plan,
                    const model::TensorMemoryBuffer& parameters) {
  if (!parameters.LayoutIsComplete()) return 0;
  KORVEX_CHECK(plan.z_out_elements > 0);
  return static_cast<int32_t>(model::CeilDivide<int64_t>(
      model::Extent(parameters.layout.tensor.box.batch), plan.z_out_elements));
}

// The wide side of a tile's parameter receive: each z-out block's sync
// block rows after the scale and bias prologue.
tiles::LoopNest ParameterReceive(const SparsePlan& plan,
                                 const model::TensorMemoryBuffer& parameters) {
  tiles::LoopNest load;
  tiles::InitNestByRow(load, parameters);
  load.SetAttribute16(parameters.SliceBytes() * parameters.line_bytes);
  tiles::AddZOutXyOutLoops(load, plan.scale_bias, parameters,
                           plan.scale_bias.RequiredRows(), plan.sync_block_rows,
                           parameters.ZInBlockCount(),
                           SparseLoads(plan, parameters), 1, true);
  return load;
}

// The product of one work item holding data, `item` its list position.
absl::Status MultiplyWorkItem(ModelCodeGenerator& context, const Layer& layer,
                              const SparsePlan& plan, const TileInfo& tile,
                              int32_t item, tiles::SyncFlagDelta& delta) {
  const emit::TileCoord position{tile.y, tile.x};
  const TileInputRegion& piece = tile.input_regions->at(item);
  const model::TensorMemoryBuffer parameters =
      WorkItemParameterBuffer(layer, tile, item);
  const int32_t loads = SparseLoads(plan, parameters);
  // Copies from the tile's own cache arrive per work item.
  const int32_t arrival = plan.cached ? item : 0;
  std::vector<tiles::SyncFlagAccess> waits = {ParameterArrivalWait(
      context.sync_flags(), plan.counter, position, arrival, /*pending=*/0)};
  if (plan.has_scale_bias) {
    KORVEX_ASSIGN_OR_RETURN(
        tiles::SyncFlagAccess loaded,
        LoadWorkItemScaleBias(context, layer, plan.scale_bias, plan.counter,
                              arrival, 0, position, item, parameters, loads,
                              delta));
    waits.push_back(loaded);
  }
  KORVEX_CHECK(parameters.LayoutIsComplete());
  const int32_t input_z = static_cast<int32_t>(
      std::min<int64_t>(model::RangeSize(layer.InputShape(0).z),
                        model::Extent(parameters.layout.memory.z_in)));
  const tiles::TensorTraversalLoops loops =
      tiles::BuildBlockedComputeLoopsWithDummy(
          layer,
          model::MakeRegionInLayoutAtOrigin(plan.input.slice(),
                                            plan.input.allocated()),
          piece.region, input_z, plan.z_out_elements, context.config());
  tiles::LoopNest activation;
  tiles::InitWithAttribute17(activation, plan.input);
  tiles::LoopNest write = tiles::InitElementLoops(piece.buffer, parameters,
                                                  /*access_bytes=*/false);
  MarkSyncPointAt(write, tiles::kPosition3Kind);

  const auto partial =
      tile.wide_buffers.find(WideMemoryBufferKind::kPartialSum);
  int32_t sums = 0;
  if (partial != tile.wide_buffers.end() && !partial->second.empty()) {
    sums = partial->second.front().RequiredBytes();
  }
  const int32_t cells = ProductCells(context, plan.marked);
  const std::optional<tiles::RowAccessLoopNest> operand =
      MakeParameterOperandLoopNest(layer, plan.scale_bias, loads);
  emit::ParameterWindow window = uint16_t{0};
  if (operand.has_value()) window = emit::ParameterWindowLoops{*operand};
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().SparseMatrixMultiplication(
          layer, window, plan.sync_block_rows - plan.bitmap_rows, sums,
          activation, write, input_z,
          static_cast<int32_t>(model::Extent(piece.buffer.slice().box.z)),
          waits, plan.sparse_mode, plan.marked ? 1 : 0, cells * 16,
          instruction));
  emit::SetInstructionId(0, instruction);
  context.instruction_groups().Add(1, {position, item}, instruction);

  const std::optional<int> done =
      loops.FindLoopWithAttribute(tiles::kParamSyncSlot);
  KORVEX_CHECK(done.has_value());
  AdvanceOperationCounters(context.sync_flags(), tile, item, loads,
                           loops.At(*done).Trip());
  return absl::OkStatus();
}

// The layer's weights in the order the products read them, one block list
// per column block of the packed layouts.
void RecordSparseRelayout(ModelCodeGenerator& context, const Layer& layer,
                          const SparsePlan& plan) {
  model::Region input = layer.InputShape(0);
  model::RegionUpdateBox(&input);
  model::Region output = layer.output_region();
  model::RegionUpdateBox(&output);
  const tiles::TensorTraversalLoops loops =
      tiles::BuildBlockedComputeLoopsWithDummy(
          layer, input, output, static_cast<int32_t>(model::RangeSize(input.z)),
          plan.z_out_elements, context.config());
  tiles::LayerRelayoutRequest request;
  request.layer = &layer;
  request.config = &context.config();
  request.compute_loops = &loops;
  request.layouts =
      &*context.compile_target().Record(layer).thread_parameter_layouts;
  context.relayout_plans()[&layer] = tiles::BuildMatmulRelayout(request);
}

}  // namespace

bool SparseProductWalksTheLayoutBlocks(const ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles) {
  const bool marked = context.compile_target().IsFitterSelectedLayer(layer);
  const int64_t product = emit::SparseProductZInBlocks(
      layer, context.config().tile_config().cells_per_group(),
      16 * ProductCells(context, marked));
  const Parallelism& parallelism = context.parallelism();
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      const TileInfo& tile = TileInfoAt(tiles, row, column);
      if (!HoldsData(tile.output_buffer) || !tile.input_regions.has_value()) {
        continue;
      }
      for (const int32_t item : ComputedWorkItems(tile)) {
        if (WorkItemParameterBuffer(layer, tile, item).ZInBlockCount() !=
            product) {
          return false;
        }
      }
    }
  }
  return true;
}

absl::Status PerformSparseMatrixMultiplication(ModelCodeGenerator& context,
                                               const Layer& layer,
                                               const LayerTileInfo& tiles,
                                               bool in_plan,
                                               bool allow_merged_wait) {
  if (!context.config().tile_config().sparse_matmul_supported()) {
    return absl::InternalError(
        "PerformSparseMatrixMultiplication: not supported by HW");
  }
  const bool mesh = context.config().interconnect().mesh_enabled();
  if (in_plan && !mesh) return absl::InternalError("Not supported");
  // No movement generator merges the input with the parameters' arrival,
  // so the loads never share one wait: they wait behind a fence.
  (void)allow_merged_wait;
  SparsePlan plan = MakePlan(context, layer, tiles);
  plan.cached = in_plan && IsCachedInPlaceOnMesh(context, layer);
  plan.counter = FullyConnectedParameterCounter(plan.cached, in_plan);
  KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  tiles::SyncFlagDelta delta(context.config());
  if (plan.cached) {
    // Each work item copies its rows from the tile's own cache once the
    // product before it has read the previous ones (one buffer each copy
    // overwrites).
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta copied,
        CopyCachedWorkItemParameters(context, layer, tiles, plan.scale_bias,
                                     /*read_delta=*/0,
                                     /*truncate_to_input=*/false));
    delta.Add(copied);
  } else {
    if (mesh) {
      KORVEX_RETURN_IF_ERROR(RefuseUnlessChannelsReach(
          layer, "The parameters",
          AllocateLayerVirtualChannels(context, tiles)));
    }
    // The weights and the scale and bias row have one buffer each, which
    // every pass overwrites: a pass waits until the product is done with
    // the one before (and so the unit with its scale and bias).
    KORVEX_RETURN_IF_ERROR(ReceiveParametersFromRing(
        context, layer.name(), tiles, plan.counter, in_plan,
        /*read_delta=*/0,
        [&plan](const TileInfo&, const model::TensorMemoryBuffer& parameters) {
          return ParameterReceive(plan, parameters);
        },
        delta));
  }

  const Parallelism& parallelism = context.parallelism();
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      const TileInfo& tile = TileInfoAt(tiles, row, column);
      if (!HoldsData(tile.output_buffer)) continue;
      KORVEX_CHECK(tile.input_regions.has_value());
      // The products wait on the ring's arrivals themselves, against the
      // counters as the fence left them. Copies from the tile's cache are
      // counted.
      if (!plan.cached) delta.ClearKinds({plan.counter});
      KORVEX_CHECK(context.sync_flags().tile_half_mask() >= 1);
      for (const int32_t item : ComputedWorkItems(tile)) {
        KORVEX_RETURN_IF_ERROR(
            MultiplyWorkItem(context, layer, plan, tile, item, delta));
      }
    }
  }
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  context.sync_flags().Apply(delta);
  // The tiles leave the layer with their copies' arrivals and products
  // level.
  if (plan.cached) {
    KORVEX_RETURN_IF_ERROR(
        context.tile_code_generator()->WaitSyncFlagsOnAllTiles(
            layer.name(), {kCachedParameterCounter, kOperationDoneCounter},
            context.current_program()));
  }
  RecordSparseRelayout(context, layer, plan);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
