/*
 * Emits a rescaling layer in a fixed order: constant rows for integer inputs, spline coefficients,
 * scale and bias rows, the tensor operations, then the relocation of the output. The steps are
 * tied together by counters in the context's sync flags, which the operations wait on and advance.
 * Steps that advance counters hand back a delta instead of changing the flags, and the generator
 * adds these up and applies the complete sum after the relocation. Waits built in between are
 * therefore relative to flags that do not yet hold that sum, so moving the final apply would shift
 * them.
 */
#include "codegen/layers/elementwise/rescaling_code.h"

#include <algorithm>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/spline_coefficients.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/common/compute_op_args.h"
#include "codegen/layers/elementwise/rescaling_parameters.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/constant_rows.h"
#include "codegen/transfers/interleave_moves.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_list.h"
#include "loops/compute/compute_loops.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/rescaling_layer.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compute_graph/compute_op_builders.h"
#include "tiles/compute_graph/compute_op_loops.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kFloat32 = 5;
// The operations advance the progress counter and wait on the two below it. They wait for scale
// and bias in the work item's own bank, but for the constant rows in the bank of each thread.
constexpr int32_t kProgressCounter = 0;
constexpr int32_t kScaleBiasCounter = 12;
constexpr int32_t kConstantRowsCounter = 13;
// The attribute that marks a compute nest itself (no loop of it), where
// waits outside all loops attach.
constexpr int32_t kBeforeAllLoops = tiles::kNarrowToNarrowKind;

// Tested before a tile's work-item list is touched, so a tile without output may lack that list
// without tripping the checks.
bool HoldsOutput(const TileInfo& tile) {
  return model::Volume(tile.output_buffer.slice().box) > 0;
}

bool IsEmpty(const TileInputRegion& item) {
  return model::Volume(item.buffer.slice().box) == 0;
}

// A kind that is present with an empty buffer list counts as absent. The answer decides whether an
// operation waits for scale and bias at all.
bool HasWideBuffer(const TileInfo& tile, WideMemoryBufferKind kind) {
  const auto found = tile.wide_buffers.find(kind);
  return found != tile.wide_buffers.end() && !found->second.empty();
}

}  // namespace

std::optional<int32_t> RescalingCellOperation(int32_t preprocessing) {
  // Indexed by the preprocessing function: 2 gives 3 and 3 gives 2, 4 gives 5 and 5 gives 4. Slot
  // 0 is a placeholder, since function 0 returns before the lookup.
  static constexpr int32_t kCellOperations[] = {0, 1, 3, 2, 5, 4};
  KORVEX_CHECK(preprocessing >= 0 && preprocessing <= 5);
  if (preprocessing == 0) return std::nullopt;
  return kCellOperations[preprocessing];
}

bool HasRaggedWorkItems(const ModelCodeGenerator& context,
                        const LayerTileInfo& tiles) {
  // Returns ahead of the checks below, so with a single thread the work-item lists are not
  // required here.
  if (context.config().tile_config().threads_per_tile() < 2) return false;
  bool ragged = false;
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsOutput(tile)) continue;
      KORVEX_CHECK(tile.input_regions.has_value() &&
                   !tile.input_regions->empty());
      const model::Interval& first =
          tile.input_regions->front().buffer.slice().box.z;
      // Only the first item is compared. A tile 64 deep in z whose first item is 32 deep is
      // ragged; one whose first item spans the full 64 is not.
      if (model::Extent(tile.output_buffer.slice().box.z) !=
          model::Extent(first)) {
        // The walk goes on after a hit so that the remaining tiles still have their lists checked.
        ragged = true;
      }
    }
  }
  return ragged;
}

absl::StatusOr<tiles::SyncFlagDelta> EmitRescalingOperations(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles) {
  tiles::SyncFlagDelta delta(context.config());
  const bool float_input = InputDataType(layer) == kFloat32;
  // The same chip field chooses between EmitIdentityRow and EmitOneHotRows in
  // GenerateRescalingCode. Both choices must agree, or the operations would read a buffer whose
  // rows were not written.
  const bool identity_row =
      context.config().tile_config().tensor_op_option_112();
  // Held to at least 1, so an integer operation still waits on bank 0 when the configured thread
  // count is zero.
  const int32_t banks =
      std::max(context.config().tile_config().threads_per_tile(), 1);
  // The preprocessing function is known only to the derived class, so a layer of another class is
  // fatal here.
  const auto* rescaling = dynamic_cast<const RescalingLayer*>(&layer);
  KORVEX_CHECK(rescaling != nullptr);
  const std::optional<int32_t> cell_operation =
      RescalingCellOperation(rescaling->PreprocessingFunction());
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsOutput(tile)) continue;
      KORVEX_CHECK(tile.input_regions.has_value());
      const std::vector<TileInputRegion>& items = *tile.input_regions;
      for (int32_t k = 0; k < static_cast<int32_t>(items.size()); ++k) {
        const TileInputRegion& item = items[k];
        // Skipped without renumbering: if item 0 is empty, item 1 still uses bank 1 and group tag
        // 1.
        if (IsEmpty(item)) continue;
        std::vector<tiles::SyncFlagAccess> waits;
        if (HasWideBuffer(tile, WideMemoryBufferKind::kScaleBiasZeroPoint)) {
          // One past the current value because the load's delta has not been applied to the flags
          // yet when this wait is built.
          waits.push_back(TileFlagWait(context.sync_flags(), kScaleBiasCounter,
                                       tile.y, tile.x, k, 1,
                                       tiles::kPosition3Kind));
        }
        // Stays null for float inputs, which have no constant rows and no wait for them.
        const model::MemoryBufferBase* constants = nullptr;
        if (!float_input) {
          // Every bank copies the constant rows into the one wide row the
          // operations read: each operation waits for all of them, so
          // that no bank's copy still writes the row while it reads.
          for (int32_t bank = 0; bank < banks; ++bank) {
            waits.push_back(TileFlagWait(context.sync_flags(),
                                         kConstantRowsCounter, tile.y, tile.x,
                                         bank, 0, kBeforeAllLoops));
          }
          constants = &WideBuffer(
              tile, identity_row ? WideMemoryBufferKind::kHighBwIdentity
                                 : WideMemoryBufferKind::kOneHot);
        }
        KORVEX_CHECK(!item.buffers.empty());
        // The item's buffers list holds its operands, while its single buffer is the part of the
        // output it computes.
        const model::MemoryBuffer& input = item.buffers.front();
        const tiles::TensorTraversalLoops loops = tiles::BuildRescalingLoops(
            context.config(), layer, input, item.buffer);
        tiles::ComputeOpLoops op = tiles::BuildRescalingComputeGraph(
            context.config(), loops, input, constants, item.buffer);
        // The constant rows are waited for once, outside all loops.
        if (!float_input) {
          // The marker must still be free, as the waits attached to it would otherwise land on a
          // loop the builder chose.
          KORVEX_CHECK(!op.compute_loops->FindAttributeLoop(kBeforeAllLoops)
                            .has_value());
          op.compute_loops->MarkPosition(op.compute_loops->size(),
                                         kBeforeAllLoops);
        }
        // A reference into op, so the marker moved here is already in place when ComputeOpArgs
        // reads op below.
        tiles::LoopNest& output = *op.output_loops;
        output.ClearAttribute(tiles::kSyncProduceKind);
        // Progress is signalled at the loop carrying the position 3 marker, or at the end of the
        // nest when no loop carries it.
        output.MarkPosition(output.FindAttributeLoop(tiles::kPosition3Kind)
                                .value_or(output.size()),
                            tiles::kSyncProduceKind);
        emit::TensorOperationArgs args = ComputeOpArgs(layer, op);
        // Empty for preprocessing function 0, which leaves the operation without a cell operator.
        args.cell_operator = cell_operation;
        args.syncs = waits;
        args.bank_index = k;
        isa::InstructionProto instruction;
        KORVEX_RETURN_IF_ERROR(
            context.instruction_emitter().TypedTensorOperation(args,
                                                               instruction));
        emit::SetInstructionId(0, instruction);
        context.instruction_groups().Add(0, {{tile.y, tile.x}, k}, instruction);
        // Counted from the output nest after its marker has moved, and kept per bank so that
        // consumers can wait on a single work item.
        delta.tile_counters().At(kProgressCounter, tile.y, tile.x, k) +=
            static_cast<int32_t>(output.IterationsFromAttribute10());
      }
    }
  }
  // Operations are only collected inside the loops; one flush after the last tile emits the groups
  // together.
  FlushInstructionGroups(context);
  return delta;
}

bool CoversRescaling(const ModelCodeGenerator& context, const Layer& layer) {
  if (layer.kind() != layer_kind::kRescaling) return false;
  // Without parameter operands the answer is yes at once, and the layer's tile info is not looked
  // up.
  return ParameterOperandCount(layer) == 0 ||
         CoversRescalingParameters(context, layer,
                                   context.compile_target().TileInfoOf(layer));
}

absl::Status GenerateRescalingCode(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles) {
  if (ParameterOperandCount(layer) > 0 &&
      !CoversRescalingParameters(context, layer, tiles)) {
    return absl::UnimplementedError(
        "Rescaling with parameter operands on this road is not implemented "
        "yet.");
  }
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  if (InputDataType(layer) != kFloat32) {
    const absl::Status rows =
        context.config().tile_config().tensor_op_option_112()
            ? EmitIdentityRow(context, layer.name(), InputDataType(layer),
                              tiles)
            : EmitOneHotRows(context, layer.name(), tiles);
    if (!rows.ok()) return CompilerInternalError();
  }
  if (layer.HasSplineActivation() &&
      !EmitSplineCoefficients(context, layer, tiles).ok()) {
    return CompilerInternalError();
  }
  const bool ragged = HasRaggedWorkItems(context, tiles);
  tiles::SyncFlagDelta delta(context.config());
  const bool parameters = ParameterOperandCount(layer) > 0;
  // Rows cached in place in wide memory are read where they lie, those
  // cached in place in narrow memory are copied beside them first; the
  // others arrive over the ring, streamed ones on channel 0 and those
  // cached on other tiles on channel 1.
  const bool cached = HasCachingEntry(context, layer);
  const bool read_in_place = HasParameterCachingEntry(context, layer);
  const bool copied_in_place = FindParameterCachingEntry(context, layer);
  const bool in_place = read_in_place || copied_in_place;
  // Without any cache the rows are received on channel 0; cached on other tiles, on channel 1.
  // Rows in place, whether read or copied, are not received, so both the receive and the later
  // send are skipped.
  const bool received = parameters && !in_place;
  const int32_t channel = cached ? 1 : 0;
  // Chips with virtual channels bind a channel to each tile of the first
  // group first, for the rows that come to one tile alone.
  if (parameters && !(cached && in_place) &&
      context.config().interconnect().mesh_enabled()) {
    KORVEX_RETURN_IF_ERROR(RefuseUnlessChannelsReach(
        layer, "The scale and bias rows",
        AllocateLayerVirtualChannels(context, tiles)));
  }
  if (parameters && copied_in_place) {
    KORVEX_ASSIGN_OR_RETURN(tiles::SyncFlagDelta copied,
                            LoadInPlaceCachedPrologue(context, layer, tiles));
    delta.Add(copied);
  }
  if (received) {
    KORVEX_ASSIGN_OR_RETURN(
        tiles::SyncFlagDelta arrived,
        StreamRescalingScaleBias(context, layer, channel, tiles));
    delta.Add(arrived);
  }
  // Runs for received, copied and in-place rows alike, and after the first two have been put in
  // wide memory.
  if (parameters) {
    KORVEX_ASSIGN_OR_RETURN(
        tiles::SyncFlagDelta loaded,
        LoadRescalingScaleBiasToNlu(context, layer, channel, tiles));
    delta.Add(loaded);
  }
  KORVEX_ASSIGN_OR_RETURN(tiles::SyncFlagDelta computed,
                          EmitRescalingOperations(context, layer, tiles));
  delta.Add(computed);
  if (received) {
    KORVEX_RETURN_IF_ERROR(
        LoadRescalingParameters(context, layer, channel, tiles));
  }

  const auto& chip = context.config().tile_config();
  // Counted in bytes, and turned into elements for the relocation: 32 bytes of 2-byte elements
  // make 16. The check below keeps that division exact.
  const int32_t lanes = chip.tensor_op_option_112()
                            ? chip.narrow_transfer_bytes()
                            : context.lane_count();
  // Ragged work items get a full fence in place of per-item progress waits, so the hook below adds
  // none for them. Dropping either half alone would leave the relocation unsynchronised or waiting
  // twice.
  if (ragged && !EmitFullFence(context, false).ok()) {
    return CompilerInternalError();
  }
  context.sync_flags().ApplyToTiles({14, 15}, delta);
  const int32_t element_bytes = LayerInputElementBytes(layer, 0);
  KORVEX_CHECK(element_bytes > 0 && lanes % element_bytes == 0);
  // Appends to the waits the relocation passes in, leaving those already there untouched.
  const RelocationSyncHook waits = [&context, &tiles, ragged](
                                       const TileCoord& tile,
                                       std::vector<SyncFlagAccess>& out) {
    if (ragged) return;
    for (const SyncFlagAccess& wait : WorkItemProgressWaits(
             context.sync_flags(), tiles.rows.at(tile.first).at(tile.second))) {
      out.push_back(wait);
    }
  };
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(RelocateConcatenationInput(
      context, layer, tiles, waits, lanes / element_bytes)));
  context.sync_flags().Apply(delta);
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  // Rows cached elsewhere leave from tiles this layer's fences do not
  // cover: a barrier over every tile closes the layer.
  if (parameters && cached && !read_in_place &&
      !EmitGlobalSyncBarrier(context, {}, {}).ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
