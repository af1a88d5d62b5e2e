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
#include "emit/tensor_movement_code_generator.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/graph/domain_queries.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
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
  // Cached in place in the computing tiles' narrow memory (mesh chips):
  // each work item copies its own rows into wide memory.
  bool cached = false;
  // Some tile computes several work items.
  bool multi_item = false;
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
  plan.cached = context.config().interconnect().mesh_enabled() &&
                IsCachedInPlaceOnMesh(context, layer);
  plan.merged_wait = UseMergedParameterWait(context, layer, tiles, plan.in_plan,
                                            allow_merged_wait);
  plan.marked = context.compile_target().IsFitterSelectedLayer(layer);
  plan.counter = FullyConnectedParameterCounter(plan.cached, plan.in_plan);
  plan.multi_item = ComputesSeveralWorkItems(tiles);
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
                             int32_t item, int32_t pending,
                             tiles::SyncFlagDelta& delta) {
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
  // Copies from the tile's own cache arrive per work item.
  const int32_t arrival = plan.cached ? item : 0;
  std::vector<tiles::SyncFlagAccess> waits = {ParameterArrivalWait(
      context.sync_flags(), plan.counter, position, arrival, pending)};
  if (plan.merged_wait) {
    waits.push_back(MergedParameterWait(context.sync_flags(), position,
                                        loads * plan.tiles_with_input));
  }
  if (plan.has_scale_bias) {
    KORVEX_ASSIGN_OR_RETURN(
        tiles::SyncFlagAccess loaded,
        LoadWorkItemScaleBias(context, layer, plan.scale_bias, plan.counter,
                              arrival, pending, position, item, parameters,
                              loads, delta));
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

// One work item's parameters off the ring into the tile's parameter
// buffer, on the item's bank, once the operations before it have read what
// the buffer held (that of the tile's `previous` item, and the previous
// one on the item's bank); returns the arrivals.
absl::StatusOr<tiles::SyncFlagDelta> ReceiveWorkItemParameters(
    ModelCodeGenerator& context, const Layer& layer, const TilePlan& plan,
    const TileInfo& tile, int32_t item, std::optional<int32_t> previous) {
  model::TensorMemoryBuffer parameters =
      WorkItemParameterBuffer(layer, tile, item);
  if (plan.merged_wait) {
    parameters = parameters.TruncateZIn(InputZExtent(tile));
  }
  tiles::LoopNest load = InitForParameterLoad(
      plan.scale_bias, parameters, 1, ZOutBlockCount(parameters, plan.block));
  MarkSyncPointAt(load, tiles::kPosition2Kind);
  // Ring lines are counted per layout row the receive writes.
  if (!load.target_value.has_value()) {
    load.target_value = parameters.LayoutRowBytes();
  }
  const TileBitmap bitmap = context.MakeTileBitmap({tile.y, tile.x});
  emit::TileSet receivers(context.grid_tile_count() + 1, false);
  for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
    receivers[t] = bitmap.test(t);
  }
  // The tile's items share its parameter buffer: the item before this one
  // must have finished with it, besides this bank's previous operation. Its
  // operation may read a half of the double buffer again after its first
  // pass over it, so the receive waits for all of it.
  std::vector<tiles::SyncFlagRef> read = {ParameterReadReference(item, -1)};
  if (previous.has_value()) {
    read.push_back(OperationFinishedReference(*previous));
  }
  const int32_t bank[] = {item};
  return context.tensor_movement_code_generator()->EmitRingToWide(
      layer.name(), plan.in_plan ? 1 : 0, load, receivers,
      [&read](const emit::TileCoord&) { return read; }, bank,
      context.current_program());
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

namespace {

// Every work item runs on a thread of its tile.
bool ItemsFitTheThreads(const ModelCodeGenerator& context,
                        const LayerTileInfo& tiles) {
  const int32_t threads = context.config().tile_config().threads_per_tile();
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      for (const int32_t item : ComputedWorkItems(tile)) {
        if (item >= threads) return false;
      }
    }
  }
  return true;
}

// Sent to the work items one by one, the cached pieces hold exactly the
// rows the items of the first group's tiles take.
bool CachedPiecesFitTheWorkItems(const ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tiles) {
  const auto pieces = context.parameter_caching_info()->LayerRegion(layer);
  if (!pieces.ok()) return false;
  int64_t cached = 0;
  for (const executable::TileCachingRegion& piece : **pieces) {
    cached += model::Extent(piece.rows);
  }
  const Parallelism& parallelism = context.parallelism();
  int64_t taken = 0;
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      const TileInfo& tile = TileInfoAt(tiles, row, column);
      if (!HoldsData(tile.output_buffer)) continue;
      for (const int32_t item : ComputedWorkItems(tile)) {
        const absl::StatusOr<int64_t> rows = CachedRowsForZ(
            context, layer, tile,
            static_cast<int32_t>(model::Extent(
                tile.input_regions->at(item).buffer.slice().box.z)));
        if (!rows.ok()) return false;
        taken += *rows;
      }
    }
  }
  return taken == cached;
}

}  // namespace

bool EachTileHoldsItsCachedRows(const ModelCodeGenerator& context,
                                const Layer& layer,
                                const LayerTileInfo& tiles) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  if (info == nullptr || info->wide_memory_caching() ||
      (layer.kind() != layer_kind::kFullyConnected &&
       layer.kind() != layer_kind::kSfc) ||
      context.compile_target().Record(layer).replication.copies != 1) {
    return false;
  }
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      const auto region = info->TileRegion(layer, {tile.y, tile.x});
      const auto rows_per_block =
          info->RowsPerZOutBlock(layer, {tile.y, tile.x});
      const auto parameters =
          tile.wide_buffers.find(WideMemoryBufferKind::kParameter);
      if (!tile.input_regions.has_value() || !region.ok() ||
          !(*region)->in_place || !rows_per_block.ok() || *rows_per_block < 1 ||
          parameters == tile.wide_buffers.end() || parameters->second.empty() ||
          !parameters->second.front().LayoutIsComplete()) {
        return false;
      }
      for (const int32_t item : ComputedWorkItems(tile)) {
        const model::MemoryBuffer source =
            CachedWorkItemParameterSource(context, layer, tile, item);
        if (source.StartRow() + source.RequiredRows() - 1 >
            (*region)->rows.last) {
          return false;
        }
      }
    }
  }
  return true;
}

bool CoversFullyConnectedTileCode(const ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tiles) {
  if (layer.inputs().size() != 1 ||
      !context.compile_target().Record(layer).parameter_layout.has_value()) {
    return false;
  }
  const bool mesh = context.config().interconnect().mesh_enabled();
  const bool multi_item = ComputesSeveralWorkItems(tiles);
  if (mesh && HasCachingEntry(context, layer) &&
      IsCachedInPlaceOnMesh(context, layer)) {
    // Several items on a tile take their copies in turn, each on the bank
    // of its thread.
    return (!multi_item || ItemsFitTheThreads(context, tiles)) &&
           EachTileHoldsItsCachedRows(context, layer, tiles);
  }
  // Several work items take their rows from the movement generator, each
  // on the bank of its thread.
  if (multi_item && (context.tensor_movement_code_generator() == nullptr ||
                     !ItemsFitTheThreads(context, tiles))) {
    return false;
  }
  if (!HasCachingEntry(context, layer)) return true;
  // Cached on other tiles: the ring sends (from wide memory, or from narrow
  // memory on mesh chips) must use up the cached pieces exactly, or the
  // stream fails after the operations.
  return (context.parameter_caching_info()->wide_memory_caching() || mesh) &&
         CachedPiecesFitTheRing(context, layer, tiles) &&
         (!multi_item || CachedPiecesFitTheWorkItems(context, layer, tiles));
}

absl::Status GenerateFullyConnectedTileCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles,
                                            bool allow_merged_wait) {
  if (!CoversFullyConnectedTileCode(context, layer, tiles)) {
    return absl::UnimplementedError(
        "Unevenly cached fully connected tile code is not generated.");
  }
  const TilePlan plan = MakePlan(context, layer, tiles, allow_merged_wait);
  if (!plan.merged_wait) {
    KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  }
  tiles::SyncFlagDelta delta(context.config());
  // Several work items on a tile copy their rows from its cache one by one,
  // each just before its operation.
  const bool copies_in_turn = plan.cached && plan.multi_item;
  if (plan.cached && !copies_in_turn) {
    // Each work item copies its rows from the tile's own cache once the
    // operation before it has read the previous ones.
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta copied,
        CopyCachedWorkItemParameters(context, layer, tiles, plan.scale_bias,
                                     /*read_delta=*/-1, plan.merged_wait));
    delta.Add(copied);
  } else if (!plan.cached) {
    if (context.config().interconnect().mesh_enabled()) {
      KORVEX_RETURN_IF_ERROR(RefuseUnlessChannelsReach(
          layer, "The parameters",
          AllocateLayerVirtualChannels(context, tiles)));
    }
    // Several work items on a tile receive their parameters one by one,
    // each just before its operation.
    if (!plan.multi_item) {
      KORVEX_RETURN_IF_ERROR(ReceiveParametersFromRing(
          context, layer.name(), tiles, plan.counter,
          /*consumer=*/plan.in_plan,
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
    }
  }
  // Per work item the rows go out as soon as its operation is placed: the
  // host's stream, started here, or the pieces of the cache in order.
  const bool per_item = plan.multi_item && !plan.cached;
  if (per_item && !plan.in_plan && !StartParameterStream(context, layer).ok()) {
    return CompilerInternalError();
  }
  std::optional<CachedRegionCursor> cursor;
  if (per_item && plan.in_plan) {
    const auto pieces = context.parameter_caching_info()->LayerRegion(layer);
    KORVEX_CHECK(pieces.ok());
    cursor = StartCachedRegion(**pieces);
  }

  const Parallelism& parallelism = context.parallelism();
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      const TileInfo& tile = TileInfoAt(tiles, row, column);
      if (!HoldsData(tile.output_buffer)) continue;
      // The operations wait on the ring's arrivals themselves; they are not
      // added to the mirror. Copies from the tile's cache are.
      if (!plan.cached) delta.ClearKinds({plan.counter});
      KORVEX_CHECK(context.sync_flags().tile_half_mask() >= 1);
      std::optional<int32_t> streamed;
      std::optional<int32_t> previous;
      for (const int32_t item : ComputedWorkItems(tile)) {
        // The arrivals of the tile's earlier items come first.
        const int32_t pending =
            per_item ? delta.tile_counters().At(plan.counter, tile.y, tile.x, 0)
                     : 0;
        if (per_item) {
          KORVEX_ASSIGN_OR_RETURN(
              const tiles::SyncFlagDelta received,
              ReceiveWorkItemParameters(context, layer, plan, tile, item,
                                        previous));
          delta.Add(received);
        }
        if (copies_in_turn) {
          KORVEX_ASSIGN_OR_RETURN(
              const tiles::SyncFlagDelta copied,
              CopyCachedWorkItemParametersInTurn(context, layer, tiles, tile,
                                                 item, plan.scale_bias,
                                                 previous, plan.merged_wait));
          delta.Add(copied);
        }
        KORVEX_RETURN_IF_ERROR(
            ComputeWorkItem(context, layer, plan, tile, item, pending, delta));
        previous = item;
        if (copies_in_turn) {
          context.instruction_groups().replicate = true;
          FlushInstructionGroups(context);
        }
        if (!per_item) continue;
        context.instruction_groups().replicate = true;
        FlushInstructionGroups(context);
        if (!plan.in_plan) {
          // The tile's first item streams the rows of all its items.
          if (!streamed.has_value()) {
            KORVEX_ASSIGN_OR_RETURN(
                streamed, StreamTileParameters(context, layer, tile, 0,
                                               /*after_ring_sends=*/true));
          }
        } else if (!StreamCachedParameterRows(
                        context, layer, tile, 1,
                        static_cast<int32_t>(model::Extent(
                            tile.input_regions->at(item).buffer.slice().box.z)),
                        *cursor, CachedRowsOverTheRing())
                        .ok()) {
          return CompilerInternalError();
        }
      }
      if (per_item && !plan.in_plan && streamed.has_value() &&
          !context.tensor_movement_code_generator()
               ->EmitMultiInfeedSyncForTiles(layer.name(), *streamed,
                                             context.current_program())
               .ok()) {
        return CompilerInternalError();
      }
    }
  }
  if (!per_item && !copies_in_turn) {
    context.instruction_groups().replicate = true;
    FlushInstructionGroups(context);
  }
  // With every operation placed, the rows go out: the host's stream, or
  // the sends of the tiles caching them on the second ring channel. Rows
  // cached on the computing tiles were copied already.
  if (!plan.cached && !per_item) {
    const absl::Status supplied =
        plan.in_plan ? StreamCachedParametersOverRing(context, layer, tiles, 1,
                                                      CachedRowsOverTheRing())
                     : LoadStreamedParameters(context, layer, tiles, 0,
                                              /*after_ring_sends=*/true);
    if (!supplied.ok()) return CompilerInternalError();
  }
  // Sent piece by piece, the cache must have been used up exactly.
  if (cursor.has_value() &&
      (cursor->current.rows.first <= cursor->current.rows.last ||
       cursor->taken != static_cast<int32_t>(cursor->pieces.size()))) {
    return absl::InternalError("Parameters are not cached properly.");
  }
  context.sync_flags().Apply(delta);
  RecordFullyConnectedRelayout(context, layer, plan.block);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
