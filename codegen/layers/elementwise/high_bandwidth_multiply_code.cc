#include "codegen/layers/elementwise/high_bandwidth_multiply_code.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/elementwise/vector_multiply_code.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/scale_bias_streams.h"
#include "emit/code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/nest_initialisers.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/graph/layer_query_support.h"
#include "model/graph/movement_queries.h"
#include "model/layers/kind_support.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kFloat32 = 5;
// Per-tile counters of the float multiply: the operations' progress, the
// non-linear unit's loads and the operand's arrival in wide memory.
constexpr int32_t kProgressCounter = 0;
constexpr int32_t kNluLoadCounter = 12;
constexpr int32_t kOperandCounter = 13;
// The unit takes the operand in rows of this many units of wide memory:
// the copy lays down one such row at a time, signalling each, the unit
// loads them one by one, and one transfer of the operation takes one.
constexpr int32_t kOperandRowUnits = 4;

bool IsPowerOfTwo(int64_t value) {
  return value > 0 && (value & (value - 1)) == 0;
}

absl::Status Refuse(const Layer& layer, const std::string& why) {
  return absl::UnimplementedError("High-bandwidth multiply " + layer.name() +
                                  " " + why + " is not implemented.");
}

// What every tile's operation needs of the chip's widths: whole
// power-of-two narrow words per transfer and per cell group.
bool WidthsFit(const ModelCodeGenerator& context) {
  const TileArrayConfig& tiles = context.config().tile_config();
  const int32_t w = context.lane_count();
  const int32_t d = tiles.narrow_transfer_bytes();
  const int32_t macs = tiles.macs_per_cell();
  return IsPowerOfTwo(w) && IsPowerOfTwo(d) && d % w == 0 && macs >= 1 &&
         w % macs == 0;
}

int64_t OperandRowBytes(const ModelCodeGenerator& context) {
  return int64_t{kOperandRowUnits} * context.unit_width();
}

// The operand streamed into the unit: the one the operation does not read
// itself, at the higher address.
const model::MemoryBuffer& UnitOperand(const TileInfo& tile) {
  KORVEX_CHECK(tile.input_buffers.size() >= 2);
  const model::MemoryBuffer& first = tile.input_buffers[0];
  const model::MemoryBuffer& second = tile.input_buffers[1];
  KORVEX_CHECK(first.has_address() && second.has_address());
  return second.address() < first.address() ? first : second;
}

// The copy of the operand into the halves of the tile's wide "vector"
// buffer, signalling each pass.
tiles::LoopNest OperandHalves(const TileInfo& tile) {
  const model::MemoryBuffer& operand = UnitOperand(tile);
  tiles::LoopNest halves = tiles::InitDoubleBufferedHalves(
      WideBuffer(tile, WideMemoryBufferKind::kVector), operand, true);
  halves.MoveMarker(tiles::kSyncProduceKind, 2);
  return halves;
}

// The unit's rows of the tile's operand: each position's elements in rows
// of OperandRowBytes, the last one partly filled.
int32_t OperandRows(const ModelCodeGenerator& context, const TileInfo& tile) {
  const model::MemoryBuffer& operand = UnitOperand(tile);
  const model::TensorBox& slice = operand.slice().box;
  const int64_t z_bytes = slice.z.size() * operand.element_bytes;
  return static_cast<int32_t>(CeilDivide(z_bytes, OperandRowBytes(context)) *
                              slice.x.size() * slice.y.size() *
                              slice.batch.size());
}

// The float multiply's walks: the output in transfers of whole elements,
// each of one unit row, the operand's halves in wide memory.
absl::Status FloatTilesFit(const ModelCodeGenerator& context,
                           const Layer& layer, const LayerTileInfo& tiles) {
  const int32_t w = context.lane_count();
  const int32_t d = context.config().tile_config().narrow_transfer_bytes();
  for (const TileInfo* tile : ActiveTiles(tiles)) {
    if (tile->input_buffers.size() < 2 ||
        !tile->input_buffers[0].has_address() ||
        !tile->input_buffers[1].has_address() ||
        !tile->output_buffer.has_address()) {
      return Refuse(layer, "of unplaced operands");
    }
    if (d % tile->output_buffer.element_bytes != 0 || d % w != 0) {
      return Refuse(layer, "of elements wider than a transfer");
    }
    const auto wide = tile->wide_buffers.find(WideMemoryBufferKind::kVector);
    if (wide == tile->wide_buffers.end() || wide->second.empty() ||
        wide->second.front().RequiredRows() % 2 != 0) {
      return Refuse(layer, "without the halves of a wide operand buffer");
    }
    // Each transfer of the operation waits for one load of the unit and
    // each load for one row of the copy: a transfer of another width than
    // a unit row would wait for loads that never come.
    if (d != OperandRowBytes(context)) {
      return Refuse(layer, "of transfers other than one unit row");
    }
  }
  return absl::OkStatus();
}

// Integer operands: every tile computes its work items, at most one per
// bank of its counters.
absl::Status WorkItemsFit(const ModelCodeGenerator& context, const Layer& layer,
                          const LayerTileInfo& tiles) {
  const int32_t banks = context.sync_flags().tile_counters().flags();
  for (const TileInfo* tile : ActiveTiles(tiles)) {
    if (!tile->input_regions.has_value() ||
        static_cast<int32_t>(tile->input_regions->size()) > banks) {
      return Refuse(layer, "of more work items than counter banks");
    }
    for (const TileInputRegion& item : *tile->input_regions) {
      if (HoldsData(item.buffer) &&
          (item.buffers.size() < 2 || !item.buffer.has_address())) {
        return Refuse(layer, "of a work item without its operands");
      }
    }
  }
  return absl::OkStatus();
}

// One operation per work item holding data; items keep their place in the
// list as index and group key, empty ones are skipped.
absl::Status EmitWorkItemMultiplies(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles) {
  for (const TileInfo* tile : ActiveTiles(tiles)) {
    KORVEX_CHECK(tile->input_regions.has_value());
    const std::vector<TileInputRegion>& items = *tile->input_regions;
    for (int32_t u = 0; u < static_cast<int32_t>(items.size()); ++u) {
      const TileInputRegion& item = items[u];
      if (!HoldsData(item.buffer)) continue;
      tiles::LoopNest write;
      tiles::InitWithAttribute17(write, item.buffer);
      isa::InstructionProto instruction;
      KORVEX_RETURN_IF_ERROR(
          context.instruction_emitter().HighBandwidthVectorMultiply(
              layer, item.buffers[0], item.buffers[1], item.buffer, write, {},
              u, instruction));
      emit::SetInstructionId(0, instruction);
      context.instruction_groups().Add(0, {{tile->y, tile->x}, u}, instruction);
    }
  }
  return absl::OkStatus();
}

// The float operations: per tile, once the unit holds the operand, one
// operation over the output in transfers of whole elements, which advances
// the tile's progress counter.
absl::Status EmitFloatMultiplies(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tiles) {
  const int32_t w = context.lane_count();
  const int32_t d = context.config().tile_config().narrow_transfer_bytes();
  tiles::SyncFlags& flags = context.sync_flags();
  KORVEX_CHECK(flags.tile_half_mask() >= 1);
  for (const TileInfo* tile : ActiveTiles(tiles)) {
    const model::MemoryBuffer& output = tile->output_buffer;
    const std::vector<tiles::SyncFlagAccess> waits = {
        TileFlagWait(flags, kNluLoadCounter, tile->y, tile->x, std::nullopt, 1,
                     tiles::kInnermostLoopPosition)};
    // The output by narrow words in blocks of one transfer: the operation
    // signals once it is done with each transfer's row of the unit, so that
    // the unit's next load may replace it.
    tiles::MarkingSplitLoopNest write;
    tiles::InitWithZBlocks(write, output, w, d / output.element_bytes, 0);
    write.MoveMarker(tiles::kSyncProduceKind, 3);
    isa::InstructionProto instruction;
    KORVEX_RETURN_IF_ERROR(
        context.instruction_emitter().HighBandwidthVectorMultiply(
            layer, tile->input_buffers[0], tile->input_buffers[1], output,
            write, waits, 0, instruction));
    emit::SetInstructionId(0, instruction);
    context.instruction_groups().Add(0, {{tile->y, tile->x}, 0}, instruction);
    int32_t& progress =
        flags.mutable_tile_counters().At(kProgressCounter, tile->y, tile->x, 0);
    progress = static_cast<int32_t>(
        (progress + write.IterationsFromAttribute10()) & flags.tile_mask());
  }
  return absl::OkStatus();
}

}  // namespace

bool HasHighBandwidthMultiply(const ChipConfig& config) {
  return config.tile_config().tensor_op_narrow_operand();
}

bool HasFloatHighBandwidthMultiply(const ChipConfig& config) {
  return config.tile_config().compiled_info_mode();
}

absl::Status HighBandwidthMultiplyCovers(const ModelCodeGenerator& context,
                                         const Layer& layer) {
  // The operation's kinds (4, and 9 for floats) encode only with the
  // chip's high-bandwidth operation fields (tile field 112).
  if (!context.config().tile_config().tensor_op_option_112()) {
    return Refuse(layer, "without the high-bandwidth operation fields");
  }
  if (layer.inputs().size() != 2) return Refuse(layer, "of one operand");
  const int32_t t = InputDataType(layer, 0);
  if (InputDataType(layer, 1) != t) {
    return Refuse(layer, "of operands of two types");
  }
  if (t == kFloat32 && !HasFloatHighBandwidthMultiply(context.config())) {
    return absl::UnimplementedError(
        "Float multiply " + layer.name() +
        " needs the chip's float high-bandwidth multiply.");
  }
  // The operation has no form for 32-bit integers.
  if (t < 0 || t == 2 || t > kFloat32) {
    return Refuse(layer, "of data type " + std::to_string(t));
  }
  if (t >= 3 && !emit::TensorOperationsTakeFloatKind(context.config(), t)) {
    return Refuse(layer, "of a data kind its operations cannot name");
  }
  // A broadcast or batch-duplicated operand is read in place by the
  // operation's parameter walk. The float operand the unit takes comes in
  // its own rows, one for each transfer of the operation: a broadcast one
  // holds fewer rows than the operation would wait for.
  if (t == kFloat32 && MovementInputIndex(layer).has_value()) {
    return Refuse(layer, "with a broadcast or moved float operand");
  }
  if (!WidthsFit(context)) return Refuse(layer, "on these tile widths");
  const LayerTileInfo tiles = context.compile_target().TileInfoOf(layer);
  return t == kFloat32 ? FloatTilesFit(context, layer, tiles)
                       : WorkItemsFit(context, layer, tiles);
}

absl::Status GenerateHighBandwidthMultiplyCode(ModelCodeGenerator& context,
                                               const Layer& layer,
                                               const LayerTileInfo& tiles) {
  tiles::SyncFlagDelta delta(context.config());
  if (InputDataType(layer, 0) == kFloat32) {
    KORVEX_CHECK(HasFloatHighBandwidthMultiply(context.config()));
    KORVEX_RETURN_IF_ERROR(
        context.tile_code_generator()->WaitSyncFlagsOnAllTiles(
            layer.name(), {kOperandCounter, kNluLoadCounter, kProgressCounter},
            context.current_program()));
    KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta loaded,
                            EmitMultiplyOperandToNlu(context, layer, tiles));
    delta.Add(loaded);
    KORVEX_RETURN_IF_ERROR(EmitFloatMultiplies(context, layer, tiles));
  } else {
    KORVEX_RETURN_IF_ERROR(EmitWorkItemMultiplies(context, layer, tiles));
  }
  FlushInstructionGroups(context);
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

absl::StatusOr<tiles::SyncFlagDelta> EmitMultiplyOperandToNlu(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles) {
  tiles::SyncFlagDelta delta(context.config());
  const int32_t w = context.lane_count();
  const int32_t d = context.config().tile_config().narrow_transfer_bytes();
  KORVEX_CHECK(d % w == 0);
  for (const TileInfo* tile : ActiveTiles(tiles)) {
    // The operation reads the operand at the lower address itself.
    const model::MemoryBuffer& operand = UnitOperand(*tile);
    tiles::LoopNest source;
    tiles::InitNestByRow(source, operand);
    tiles::AddSourceTileLoops(source, operand, d / w, std::nullopt, false,
                              false);
    KORVEX_RETURN_IF_ERROR(EmitStreamIntoVectorHalves(
        context, *tile, source, operand, kNluLoadCounter));
    delta.tile_counters().At(kOperandCounter, tile->y, tile->x, 0) +=
        static_cast<int32_t>(OperandHalves(*tile).IterationsFromAttribute10());
  }
  FlushInstructionGroups(context);
  // The operand's 32-bit scales from the halves, one unit row to a row the
  // copy laid down: a load of one row per element would read rows the copy
  // never writes and wait for signals it never gives.
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta loaded,
      EmitScaleBiasToNlu(
          context, layer, WideMemoryBufferKind::kVector, {true, false, false},
          kOperandRowUnits,
          [](const WorkItem&) {
            return std::vector<tiles::SyncFlagRef>{
                {kOperandCounter, 0, 1, 1, tiles::kPosition2Kind}};
          },
          [](const WorkItem&) {
            return std::vector<tiles::SyncFlagRef>{
                {kProgressCounter, 0, 0, 1, tiles::kPosition3Kind}};
          },
          tiles,
          [&context](const TileInfo& tile) {
            return OperandRows(context, tile);
          }));
  delta.Add(loaded);
  return delta;
}

}  // namespace korvex::codegen
