#include "codegen/layers/fully_connected/fully_connected_tile_code.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/tile_queries.h"
#include "codegen/layers/fully_connected/fully_connected_operation.h"
#include "codegen/layers/fully_connected/fully_connected_tile_plan.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/layers/parameters/layer_relayout.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/graph/domain_queries.h"
#include "model/graph/layer_size_queries.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_layout.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// What every tile shares.
struct TilePlan {
  model::TensorMemoryBuffer scale_bias{0, 0, 0, model::ParameterTensorLayout()};
  bool has_scale_bias = false;
  model::MemoryBuffer input{1, 0, model::TensorLayout()};
  int32_t tiles_with_input = 0;
  bool merged_wait = false;
  bool marked = false;
  // The parameters come from other tiles' cache over the ring rather than
  // from the host's stream.
  bool in_plan = false;
  int32_t counter = kStreamedParameterCounter;
  int32_t block = 0;
};

TilePlan MakePlan(ModelCodeGenerator& context, const Layer& layer,
                  const LayerTileInfo& tiles, bool allow_merged_wait) {
  TilePlan plan;
  if (const auto scale_bias = SharedScaleBiasBuffer(tiles)) {
    plan.scale_bias = *scale_bias;
    plan.has_scale_bias = plan.scale_bias.LayoutIsComplete();
  }
  plan.input = SharedInputBuffer(layer, tiles);
  plan.tiles_with_input = CountNonEmptySlices(context.parallelism(), tiles);
  plan.in_plan = HasCachingEntry(context, layer);
  plan.merged_wait = UseMergedParameterWait(context, layer, tiles, plan.in_plan,
                                            allow_merged_wait);
  plan.marked = context.compile_target().IsFitterSelectedLayer(layer);
  plan.counter = FullyConnectedParameterCounter(/*cached=*/false, plan.in_plan);
  const auto& layout = context.compile_target().Record(layer).parameter_layout;
  KORVEX_CHECK(layout.has_value());
  plan.block = layout->z_out_block.z_out_elements;
  return plan;
}

int32_t InputZExtent(const TileInfo& tile) {
  KORVEX_CHECK(!tile.input_buffers.empty());
  return static_cast<int32_t>(
      model::Extent(tile.input_buffers.front().slice().box.z));
}

absl::Status ComputeWorkItem(ModelCodeGenerator& context, const Layer& layer,
                             const TilePlan& plan, const TileInfo& tile,
                             int32_t item, tiles::SyncFlagDelta& delta) {
  const emit::TileCoord position{tile.y, tile.x};
  const TileInputRegion& piece = tile.input_regions->at(item);
  model::TensorMemoryBuffer parameters =
      WorkItemParameterBuffer(layer, tile, item);
  if (plan.merged_wait) {
    parameters = parameters.TruncateZIn(InputZExtent(tile));
  }
  // One load per z-out block: the rows the ring brings once, the scale and
  // bias the unit takes for each block the operation computes.
  const int32_t loads = ZOutBlockCount(parameters, plan.block);
  std::vector<tiles::SyncFlagAccess> waits = {ParameterArrivalWait(
      context.sync_flags(), plan.counter, position, 0, /*pending=*/0)};
  if (plan.merged_wait) {
    waits.push_back(MergedParameterWait(context.sync_flags(), position,
                                        loads * plan.tiles_with_input));
  }
  if (plan.has_scale_bias) {
    KORVEX_ASSIGN_OR_RETURN(
        tiles::SyncFlagAccess loaded,
        LoadWorkItemScaleBias(context, layer, plan.scale_bias, plan.counter,
                              position, item, parameters, loads, delta));
    waits.push_back(loaded);
  }
  KORVEX_CHECK(parameters.LayoutIsComplete());
  const int32_t input_z = static_cast<int32_t>(
      std::min<int64_t>(model::RangeSize(layer.InputShape(0).z),
                        model::Extent(parameters.layout.memory.z_in)));
  if (plan.merged_wait && input_z != InputZExtent(tile)) {
    return absl::InternalError(
        "z-in block length must be same as the current tile's valid z-dim");
  }
  tiles::TensorTraversalLoops loops = tiles::BuildBlockedComputeLoopsWithDummy(
      layer,
      model::MakeRegionInLayoutAtOrigin(plan.input.slice(),
                                        plan.input.allocated()),
      piece.region, input_z, plan.block, context.config());
  if (parameters.IsDoubleBuffered()) tiles::AddDoubleBufferLoop(loops);
  if (NeedsTensorOutput(layer)) tiles::FreezePartialLoops(loops);
  KORVEX_RETURN_IF_ERROR(EmitFullyConnectedOperation(
      context, layer, loops, int32_t{plan.marked} + 1, plan.input, parameters,
      tile, piece.buffer, waits, item));

  const std::optional<int> done =
      loops.FindLoopWithAttribute(tiles::kParamSyncSlot);
  KORVEX_CHECK(done.has_value());
  AdvanceOperationCounters(context.sync_flags(), tile, item, loads,
                           loops.At(*done).Trip());
  return absl::OkStatus();
}

}  // namespace

void RecordFullyConnectedRelayout(ModelCodeGenerator& context,
                                  const Layer& layer, int32_t block) {
  model::Region input = layer.InputShape(0);
  model::RegionUpdateBox(&input);
  model::Region output = layer.output_region();
  model::RegionUpdateBox(&output);
  const tiles::TensorTraversalLoops loops =
      tiles::BuildBlockedComputeLoopsWithDummy(
          layer, input, output, static_cast<int32_t>(model::RangeSize(input.z)),
          block, context.config());
  RecordLayerRelayout(context, layer, loops, /*diagonal_expansion=*/false);
}

bool CoversFullyConnectedTileCode(const ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tiles) {
  if (layer.inputs().size() != 1 || ComputesSeveralWorkItems(tiles) ||
      !context.compile_target().Record(layer).parameter_layout.has_value()) {
    return false;
  }
  if (!HasCachingEntry(context, layer)) return true;
  // Parameters cached on mesh chips reach the tiles by roads of their own.
  if (context.config().interconnect().mesh_enabled()) return false;
  // Cached elsewhere: the ring sends from wide memory must use up the
  // cached pieces exactly, or the stream fails after the operations.
  return context.parameter_caching_info()->wide_memory_caching() &&
         CachedPiecesFitTheRing(context, layer, tiles);
}

absl::Status GenerateFullyConnectedTileCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles,
                                            bool allow_merged_wait) {
  if (!CoversFullyConnectedTileCode(context, layer, tiles)) {
    return absl::UnimplementedError(
        "Multi-item, unevenly cached and mesh-cached fully connected tile "
        "code is not generated.");
  }
  const TilePlan plan = MakePlan(context, layer, tiles, allow_merged_wait);
  if (!plan.merged_wait) {
    KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  }
  tiles::SyncFlagDelta delta(context.config());
  if (context.config().interconnect().mesh_enabled()) {
    KORVEX_RETURN_IF_ERROR(AllocateLayerVirtualChannels(context, tiles));
  }
  KORVEX_RETURN_IF_ERROR(ReceiveParametersFromRing(
      context, layer.name(), tiles, plan.counter, /*consumer=*/plan.in_plan,
      /*read_delta=*/-1,
      [&plan](const TileInfo& tile, model::TensorMemoryBuffer parameters) {
        if (plan.merged_wait) {
          parameters = parameters.TruncateZIn(InputZExtent(tile));
        }
        // The senders send each z-out block's rows once.
        return InitForParameterLoad(plan.scale_bias, parameters, 1,
                                    ZOutBlockCount(parameters, plan.block));
      },
      delta));

  const Parallelism& parallelism = context.parallelism();
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      const TileInfo& tile = TileInfoAt(tiles, row, column);
      if (!HoldsData(tile.output_buffer)) continue;
      // The operations wait on the arrivals themselves; they are not added
      // to the mirror.
      delta.ClearKinds({plan.counter});
      KORVEX_CHECK(context.sync_flags().tile_half_mask() >= 1);
      for (const int32_t item : ComputedWorkItems(tile)) {
        KORVEX_RETURN_IF_ERROR(
            ComputeWorkItem(context, layer, plan, tile, item, delta));
      }
    }
  }
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  // With every operation placed, the rows go out: the host's stream, or
  // the sends of the tiles caching them on the second ring channel.
  const absl::Status supplied =
      plan.in_plan ? StreamCachedParametersOverRing(context, layer, tiles, 1,
                                                    CachedRowsOverTheRing())
                   : LoadStreamedParameters(context, layer, tiles, 0);
  if (!supplied.ok()) return CompilerInternalError();
  context.sync_flags().Apply(delta);
  RecordFullyConnectedRelayout(context, layer, plan.block);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
