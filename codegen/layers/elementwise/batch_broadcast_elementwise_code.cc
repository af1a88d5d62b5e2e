#include "codegen/layers/elementwise/batch_broadcast_elementwise_code.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/common/compute_op_args.h"
#include "codegen/layers/elementwise/elementwise_rescaling.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/elementwise_nests.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/graph/movement_queries.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_rescale.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compute_graph/compute_op_builders.h"

namespace korvex::codegen {
namespace {

// Per-tile counters: the output written, the tensor operations' progress,
// the non-linear unit loaded, the scale in wide memory.
constexpr int32_t kOutputCounter = 0;
constexpr int32_t kOperationCounter = 1;
constexpr int32_t kNluCounter = 12;
constexpr int32_t kScaleCounter = 13;
// Fences: every pipeline of the tiles (mask 0), then the tensor operations.
constexpr uint32_t kAllPipelines = 0;
constexpr uint32_t kOperationPipelines = 2;
// The constants' wait attaches at the nest's outermost block.
constexpr int32_t kWholeNest = tiles::kPosition6Kind;

const std::vector<TileInputRegion>& WorkItems(const TileInfo& tile) {
  KORVEX_CHECK(tile.input_regions.has_value());
  return *tile.input_regions;
}

const model::MemoryBuffer& ItemInput(const TileInputRegion& item,
                                     int32_t index) {
  KORVEX_CHECK(index < static_cast<int32_t>(item.buffers.size()));
  return item.buffers[index];
}

const model::TensorMemoryBuffer& ScalarBias(const TileInfo& tile) {
  return WideBuffer(tile, WideMemoryBufferKind::kScalarBias);
}

// Work item `item`'s rows of the tile's "scalar_bias" sums: one per
// position of its part of the broadcast input, after the rows of the items
// before it in the list that hold data (threads of one tile share the
// buffer).
model::TensorMemoryBuffer ItemScalarBiasRows(const TileInfo& tile, int32_t item,
                                             int32_t broadcast) {
  const std::vector<TileInputRegion>& items = WorkItems(tile);
  const auto positions = [&](int32_t k) {
    const model::TensorBox& box = ItemInput(items[k], broadcast).slice().box;
    return static_cast<int32_t>(model::Extent(box.x) * model::Extent(box.y) *
                                model::Extent(box.batch));
  };
  int32_t first = 0;
  for (int32_t k = 0; k < item; ++k) {
    if (HoldsData(items[k].buffer)) first += positions(k);
  }
  return tiles::SplitRows(ScalarBias(tile), first, positions(item));
}

// The loop the non-linear unit's loads and the output's signal use: the
// batch loop (position 6) under a batch-duplicating movement, else the x
// loop (position 4).
int32_t OutputAttribute(const Layer& layer) {
  return HasSinglePixelBatchDuplicateInput(layer) ? tiles::kPosition6Kind
                                                  : tiles::kPosition4Kind;
}

// Moves the nest's sync-produce marker onto its loop carrying `kind`, or
// onto the nest itself when no loop carries it.
void SignalAt(tiles::LoopNest& nest, int32_t kind) {
  nest.ClearAttribute(tiles::kSyncProduceKind);
  nest.MarkPosition(nest.FindAttributeLoop(kind).value_or(nest.size()),
                    tiles::kSyncProduceKind);
}

// The broadcast input as the operation reads it: its allocation moved to
// start at z 0.
model::MemoryBuffer ZeroBasedView(const model::MemoryBuffer& input) {
  if (!HoldsData(input)) return input;
  model::MemoryBuffer view = input;
  model::Interval& z = view.mutable_allocated().box.z;
  const int32_t shift = z.first;
  z = {0, z.last - shift};
  return view;
}

// Stage 1: the broadcast input times its scale into the tile's partial
// sums ("scalar_bias"), one operation per work item.
absl::Status EmitBroadcastInputScaling(ModelCodeGenerator& context,
                                       const Layer& layer, int32_t broadcast,
                                       uint16_t scale, uint16_t constant,
                                       const LayerTileInfo& tiles) {
  // The graph's lanes: a transfer's worth of the other operand's elements
  // on chips that switch per work item.
  const TileArrayConfig& chip = context.config().tile_config();
  int32_t lanes = context.lane_count();
  if (chip.tensor_op_option_112()) {
    const int32_t bytes =
        TypedArrayElementSize(InputDataType(layer, 1 - broadcast));
    KORVEX_CHECK(chip.narrow_transfer_bytes() % bytes == 0);
    lanes = chip.narrow_transfer_bytes() / bytes;
  }
  KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta arrived,
                          EmitRescalingWordTransfer(context, tiles, scale));
  KORVEX_RETURN_IF_ERROR(
      CopyRescalingConstantsToWide(context, layer, tiles, arrived));
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      EmitFence(context, kAllPipelines, 0, 0, 0, false, true)));
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      const std::vector<TileInputRegion>& items = WorkItems(tile);
      for (int32_t k = 0; k < static_cast<int32_t>(items.size()); ++k) {
        // An item holding nothing has no graph to build (and no later
        // stage reads its sums).
        if (!HoldsData(items[k].buffer)) continue;
        const model::MemoryBuffer view =
            ZeroBasedView(ItemInput(items[k], broadcast));
        // Per work item, each item's sums go to rows of its own.
        const model::TensorMemoryBuffer sums =
            chip.tensor_op_option_112() ? ItemScalarBiasRows(tile, k, broadcast)
                                        : ScalarBias(tile);
        // Per work item, each writes its own part of the output only.
        tiles::ComputeOpLoops op = tiles::BuildVectorComputeGraph(
            context.config(), view,
            chip.tensor_op_option_112() ? items[k].buffer : tile.output_buffer,
            WideBuffer(tile, WideMemoryBufferKind::kVector), sums, lanes);
        emit::TensorOperationArgs args = ComputeOpArgs(layer, op);
        args.cell_operator = 0;
        // The output constant rides in the 16-bit window (the immediate,
        // `value16`, stays 0).
        args.window = constant;
        args.bank_index = k;
        isa::InstructionProto instruction;
        KORVEX_RETURN_IF_ERROR(context.instruction_emitter().TensorOperation(
            args, op.mac_mode, instruction));
        emit::SetInstructionId(0, instruction);
        context.instruction_groups().Add(0, {{tile.y, tile.x}, k}, instruction);
      }
    }
  }
  FlushInstructionGroups(context);
  return InternalErrorUnlessOk(EmitFence(
      context, kOperationPipelines,
      context.sync_flags().tile_counters().At(kOperationCounter, 0, 0, 0), 0, 0,
      false, true));
}

// Stage 3: work item `item`'s first `rows` "scalar_bias" rows into the
// non-linear unit; the loads signal on the loop of `attribute`.
absl::Status EmitScalarBiasToNlu(ModelCodeGenerator& context,
                                 const model::TensorMemoryBuffer& rows,
                                 int32_t attribute,
                                 const tiles::SyncFlagAccess& wait,
                                 const tiles::TileCoord& tile, int32_t item,
                                 tiles::SyncFlagDelta& delta) {
  KORVEX_CHECK(rows.line_bytes > 0 && rows.row_width % rows.line_bytes == 0);
  const int32_t lines = rows.row_width / rows.line_bytes;
  tiles::LoopNest wide;
  tiles::InitNestByRow(wide, rows);
  tiles::AddBatchLoopB(wide, rows, 2);
  const int32_t segments =
      context.config().tile_config().wide_row_segments() / context.unit_width();
  KORVEX_CHECK(segments > 0 && lines % segments == 0);
  model::RowMemoryBuffer whole(0, 0);
  program::InitWholeMemoryBuffer(context.memory_geometry(), whole);
  tiles::LoopNest unit;
  tiles::InitNestByRow(unit, whole);
  tiles::AddRowsLoop(unit, whole, lines / segments, 2, rows.RequiredRows());
  SignalAt(unit, attribute);
  isa::InstructionProto instruction;
  if (!context.instruction_emitter()
           .WideToNlu("", wide, unit, item, {}, {&wait, 1}, instruction)
           .ok()) {
    return CompilerInternalError();
  }
  emit::SetInstructionId(1, instruction);
  context.instruction_groups().Add(0, {tile, item}, instruction);
  int32_t& loaded =
      delta.tile_counters().At(kNluCounter, tile.first, tile.second, item);
  loaded += static_cast<int32_t>(unit.IterationsFromAttribute10());
  return absl::OkStatus();
}

// The walks of one stage-4 operation.
struct OtherInputNests {
  tiles::LoopNest main;
  tiles::LoopNest operands;
  tiles::LoopNest parameters;
  tiles::LoopNest sums;
  tiles::LoopNest output;
};

// One stage-4 operation of `kind` on the tile, or on its work item `item`
// (its bank, group and flag index): it waits for the scale in wide memory
// and for its sums in the non-linear unit, and its output's passes count
// on flag 0.
absl::Status EmitOtherInputOperation(ModelCodeGenerator& context,
                                     const Layer& layer, int32_t kind,
                                     const OtherInputNests& nests,
                                     const TileInfo& tile,
                                     std::optional<int32_t> item,
                                     int32_t attribute,
                                     tiles::SyncFlagDelta& delta) {
  const tiles::SyncFlags& flags = context.sync_flags();
  // Bank 0 copies the tile's scale for every bank, once: each operation
  // waits for that copy before its first pass, and for no more after it.
  const std::optional<int32_t> copier =
      item.has_value() ? std::optional<int32_t>(0) : std::nullopt;
  const std::vector<tiles::SyncFlagAccess> waits = {
      TileFlagWait(flags, kScaleCounter, tile.y, tile.x, copier, 0, kWholeNest,
                   /*count=*/0),
      TileFlagWait(flags, kNluCounter, tile.y, tile.x, item, 1, attribute)};
  const int32_t bank = item.value_or(0);
  emit::TensorOperationArgs args;
  args.kind = kind;
  args.cell_operator = 0;
  args.main = &nests.main;
  args.activation = &nests.operands;
  args.parameters = &nests.parameters;
  // As in stage 1: the output constant in the window, the immediate 0.
  args.window = ElementWiseRescalingConstants(layer).constant;
  args.sums = &nests.sums;
  args.nlu = emit::EvaluatorToNluParameters(BuildLayerRescale(layer));
  args.output = &nests.output;
  args.syncs = waits;
  args.bank_index = bank;
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().TypedTensorOperation(args, instruction));
  emit::SetInstructionId(0, instruction);
  context.instruction_groups().Add(bank, {{tile.y, tile.x}, bank}, instruction);
  delta.tile_counters().At(kOutputCounter, tile.y, tile.x, bank) +=
      static_cast<int32_t>(nests.output.IterationsFromAttribute10());
  return absl::OkStatus();
}

// Stage 4 on a tile: the other input by its scale plus the loaded sums.
absl::Status EmitTileOperation(ModelCodeGenerator& context, const Layer& layer,
                               const TileInfo& tile, int32_t other,
                               int32_t attribute, tiles::SyncFlagDelta& delta) {
  KORVEX_CHECK(other < static_cast<int32_t>(tile.input_buffers.size()));
  const model::MemoryBuffer& input = tile.input_buffers[other];
  const model::TensorMemoryBuffer& vectors =
      WideBuffer(tile, WideMemoryBufferKind::kVector);
  const int32_t n = context.lane_count();
  KORVEX_CHECK(n % 2 == 0);
  const model::MemoryBuffer& out = tile.output_buffer;
  const int64_t volume = model::Volume(out.slice().box);
  KORVEX_CHECK(volume % n == 0);
  const int32_t passes = static_cast<int32_t>(volume / n);

  OtherInputNests nests;
  tiles::InitFromBuffer(nests.operands, input, input.row_width);
  nests.sums =
      OutputSumLoops(vectors.line_bytes, n / 2 * input.element_bytes, passes);
  tiles::InitWithAttribute17(nests.output, out);
  SignalAt(nests.output, attribute);
  nests.main = tiles::InitElementWiseLoops(input.data_type, out.slice().box,
                                           out.row_width, 1, /*zz_last=*/false);
  tiles::InitRepeatedBufferC(nests.parameters, vectors, input.data_type, 1,
                             passes);
  return EmitOtherInputOperation(context, layer, 1, nests, tile, std::nullopt,
                                 attribute, delta);
}

// Stage 4 on a chip that switches per work item: one operation per work
// item holding data, on its own bank, reading its part of the other input.
absl::Status EmitWorkItemOperations(ModelCodeGenerator& context,
                                    const Layer& layer, const TileInfo& tile,
                                    int32_t other, int32_t attribute,
                                    tiles::SyncFlagDelta& delta) {
  const model::TensorMemoryBuffer& vectors =
      WideBuffer(tile, WideMemoryBufferKind::kVector);
  const int32_t width = context.config().tile_config().narrow_transfer_bytes();
  const std::vector<TileInputRegion>& items = WorkItems(tile);
  for (int32_t k = 0; k < static_cast<int32_t>(items.size()); ++k) {
    if (!HoldsData(items[k].buffer)) continue;
    const model::MemoryBuffer& input = ItemInput(items[k], other);
    const model::MemoryBuffer& out = items[k].buffer;
    const model::TensorBox& box = out.slice().box;
    const int64_t positions =
        model::Extent(box.x) * model::Extent(box.y) * model::Extent(box.batch);
    OtherInputNests nests;
    tiles::InitFromBuffer(nests.operands, input, width);
    tiles::InitWithAttribute17(nests.output, out);
    SignalAt(nests.output, attribute);
    tiles::InitRepeatedBuffer(
        nests.parameters, vectors, vectors.line_bytes,
        static_cast<int32_t>(nests.operands.TripCount(0) * positions));
    const int64_t bytes = int64_t{input.element_bytes} * model::Extent(box.z);
    nests.sums = OutputSumLoops(
        vectors.line_bytes, 1,
        static_cast<int32_t>((bytes + width - 1) / width * positions));
    nests.main = tiles::InitElementWiseInputLoops(width, input.data_type, out,
                                                  1, /*z_last=*/false);
    KORVEX_RETURN_IF_ERROR(EmitOtherInputOperation(context, layer, 8, nests,
                                                   tile, k, attribute, delta));
  }
  return absl::OkStatus();
}

// Whether every work item holding data of the tile has a walk whose
// blocks are whole output rows (else the walk's builder is fatal) and that
// carries the loop the non-linear unit's loads signal on.
bool WorkItemWalksWait(const ModelCodeGenerator& context, const Layer& layer,
                       const TileInfo& tile, int32_t attribute) {
  if (!tile.input_regions.has_value()) return false;
  const int32_t width = context.config().tile_config().narrow_transfer_bytes();
  for (const TileInputRegion& item : *tile.input_regions) {
    if (!HoldsData(item.buffer)) continue;
    for (int32_t input = 0; input < 2; ++input) {
      const int32_t bytes = TypedArrayElementSize(InputDataType(layer, input));
      const int32_t row_width = item.buffer.row_width;
      if (bytes <= 0 || width % bytes != 0 || row_width <= 0) return false;
      const int64_t block = width / bytes;
      const int64_t z = model::Extent(item.buffer.slice().box.z);
      if (std::min(z, block) * bytes % row_width != 0 ||
          z % block * bytes % row_width != 0) {
        return false;
      }
      const tiles::LoopNest main = tiles::InitElementWiseInputLoops(
          width, InputDataType(layer, input), item.buffer, 1,
          /*z_last=*/false);
      if (!main.FindAttributeLoop(attribute).has_value()) return false;
    }
  }
  return true;
}

}  // namespace

bool CoversBatchBroadcastElementWise(const ModelCodeGenerator& context,
                                     const Layer& layer) {
  // The scales and the compute graph of the broadcast input are those of
  // 8- and 16-bit integers.
  for (int32_t input = 0; input < 2; ++input) {
    const int32_t data_type = InputDataType(layer, input);
    if (data_type != 0 && data_type != 1) return false;
  }
  const bool per_item = context.config().tile_config().tensor_op_option_112();
  // Each tile's (or work item's) operation waits for its sums on the loop of
  // its element-wise walk that the loads signal on; a walk without that
  // loop (a padded output's odd rows) has nowhere to wait.
  const int32_t attribute = OutputAttribute(layer);
  for (const tiles::LayerTiles& record :
       context.compile_target().layer_tile_infos()) {
    if (record.layer != &layer) continue;
    for (const std::vector<TileInfo>& row : record.info.rows) {
      for (const TileInfo& tile : row) {
        if (!HoldsData(tile.output_buffer)) continue;
        if (per_item) {
          if (!WorkItemWalksWait(context, layer, tile, attribute)) {
            return false;
          }
          continue;
        }
        const model::MemoryBuffer& out = tile.output_buffer;
        // The walk follows the operand that is not broadcast, either one.
        for (int32_t input = 0; input < 2; ++input) {
          const tiles::LoopNest main = tiles::InitElementWiseLoops(
              InputDataType(layer, input), out.slice().box, out.row_width, 1,
              /*zz_last=*/false);
          if (!main.FindAttributeLoop(attribute).has_value()) return false;
        }
      }
    }
  }
  return true;
}

absl::Status EmitBatchBroadcastElementWiseCode(ModelCodeGenerator& context,
                                               const Layer& layer,
                                               const LayerTileInfo& tiles,
                                               int32_t broadcast) {
  KORVEX_CHECK(broadcast == 0 || broadcast == 1);
  if (!CoversBatchBroadcastElementWise(context, layer)) {
    return absl::UnimplementedError(
        "Element-wise " + layer.name() +
        " with an operand broadcast along the batch is not implemented for "
        "data other than 8- and 16-bit integers or for walks without the "
        "loop the loaded sums are waited for on.");
  }
  if (!context.config().tile_config().tensor_op_option_112() &&
      model::RangeSize(layer.output_region().batch) != 1) {
    return CompilerInternalError();
  }
  const int32_t other = 1 - broadcast;
  const ElementWiseConstants constants = ElementWiseRescalingConstants(layer);
  if (!EmitBroadcastInputScaling(context, layer, broadcast,
                                 constants.scales[broadcast],
                                 constants.constant, tiles)
           .ok()) {
    return CompilerInternalError();
  }
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      EmitFence(context, kAllPipelines, 0, 0, 0, false, true)));

  // Stage 2: the other input's scale, into wide memory.
  ElementWiseConstants second;
  second.scales = {constants.scales[other], constants.constant};
  second.constant = constants.constant;
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta arrived,
      EmitRescalingConstantTransfers(context, layer, 1, constants.constant,
                                     tiles, second));
  KORVEX_RETURN_IF_ERROR(
      CopyRescalingConstantsToWide(context, layer, tiles, arrived));

  // Stage 3: the scaled broadcast input into the non-linear unit.
  const int32_t attribute = OutputAttribute(layer);
  tiles::SyncFlagDelta delta(context.config());
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      const std::vector<TileInputRegion>& items = WorkItems(tile);
      for (int32_t u = 0; u < static_cast<int32_t>(items.size()); ++u) {
        if (!HoldsData(items[u].buffer)) continue;
        const model::TensorMemoryBuffer rows =
            ItemScalarBiasRows(tile, u, broadcast);
        const tiles::SyncFlagAccess wait =
            TileFlagWait(context.sync_flags(), kOutputCounter, tile.y, tile.x,
                         u, 0, attribute);
        KORVEX_RETURN_IF_ERROR(EmitScalarBiasToNlu(
            context, rows, attribute, wait, {tile.y, tile.x}, u, delta));
      }
    }
  }
  FlushInstructionGroups(context);

  // Stage 4: the other input, scaled, added to the loaded sums.
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      KORVEX_RETURN_IF_ERROR(
          context.config().tile_config().tensor_op_option_112()
              ? EmitWorkItemOperations(context, layer, tile, other, attribute,
                                       delta)
              : EmitTileOperation(context, layer, tile, other, attribute,
                                  delta));
    }
  }
  FlushInstructionGroups(context);
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
