#include "codegen/layers/elementwise/difference_sum_code.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/nest_initialisers.h"
#include "loops/builders/split_builders.h"
#include "model/graph/movement_queries.h"
#include "model/layers/kind_support.h"
#include "model/layers/vector_layer.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using Operation = model::VectorLayerParameters;

// The per-tile flag the copy into wide memory signals and the operation
// waits on.
constexpr int32_t kCopiedFlag = 13;
// The operation waits once, before all its loops: the kind that marks the
// main nest itself.
constexpr int32_t kBeforeAllLoops = tiles::kNarrowToNarrowKind;

bool HoldsData(const model::MemoryBuffer& buffer) {
  return !buffer.slice().box.empty() && model::Volume(buffer.slice().box) > 0;
}

int32_t OperationOf(const Layer& layer) {
  return dynamic_cast<const VectorLayer&>(layer).operation();
}

bool IsDifferenceSum(int32_t operation) {
  return operation == Operation::SUM_OF_SQUARED_DIFFERENCE ||
         operation == Operation::SUM_OF_ABSOLUTE_DIFFERENCE;
}

// Whether the chip computes the difference sum `operation`.
bool ChipComputes(const ModelCodeGenerator& context, int32_t operation) {
  const TileArrayConfig& tile = context.config().tile_config();
  return operation == Operation::SUM_OF_SQUARED_DIFFERENCE
             ? tile.squared_difference_sum_supported()
             : tile.absolute_difference_sum_supported();
}

// The widths the operation's main and activation walks step by: lanes of
// the narrow word (W) in lines of one narrow transfer (W2), which is what
// the wide buffer's rows take of the second input.
struct Widths {
  int32_t lane = 0;
  int32_t line = 0;
};

Widths WidthsOf(const ModelCodeGenerator& context) {
  return {context.lane_count(),
          context.config().tile_config().narrow_transfer_bytes()};
}

// Where the slice of `buffer` starts, in bytes from the allocation's
// start, when the slice is one run of the allocation's bytes (the walks
// of the copy and of the operation read the slice's bytes on from there).
// None otherwise.
std::optional<int32_t> SliceRunOffset(const model::MemoryBuffer& buffer) {
  const model::TensorBox& slice = buffer.slice().box;
  const model::TensorBox& allocated = buffer.allocated().box;
  // Inside the outermost dimension in which the slice takes more than one
  // position, it must take every dimension whole.
  int outer = 4;
  while (outer > 0 && model::Extent(model::BoxInterval(slice, outer)) == 1) {
    --outer;
  }
  for (int d = 0; d < outer; ++d) {
    if (model::BoxInterval(slice, d) != model::BoxInterval(allocated, d)) {
      return std::nullopt;
    }
  }
  return buffer.SliceByteOffset();
}

// The narrow row the slice starts at, when it is one run beginning on a
// row.
std::optional<int32_t> SliceRunStartRow(const model::MemoryBuffer& buffer) {
  const std::optional<int32_t> offset = SliceRunOffset(buffer);
  if (!offset.has_value() || buffer.row_width <= 0 ||
      *offset % buffer.row_width != 0) {
    return std::nullopt;
  }
  return buffer.StartRow() + *offset / buffer.row_width;
}

// The tile's first work item, which the operation covers.
const TileInputRegion* FirstItem(const TileInfo& tile) {
  if (!tile.input_regions.has_value() || tile.input_regions->empty()) {
    return nullptr;
  }
  return &tile.input_regions->front();
}

// Whether a tile holding output is laid out as the generator reads it.
bool TileCovered(const TileInfo& tile, const Widths& widths) {
  const auto wide = tile.wide_buffers.find(
      WideMemoryBufferKind::kFlattenedHighBandwidthSecondInput);
  if (wide == tile.wide_buffers.end() || wide->second.empty() ||
      tile.input_buffers.size() < 2) {
    return false;
  }
  const model::TensorMemoryBuffer& copy = wide->second.front();
  const model::MemoryBuffer& second = tile.input_buffers[1];
  if (!copy.has_address() || !copy.LayoutIsComplete() ||
      !second.has_address() || !SliceRunStartRow(second).has_value() ||
      model::Volume(second.slice().box) !=
          model::Volume(tile.output_buffer.slice().box)) {
    return false;
  }
  // The copy's blocks: lines of the buffer, whole lines to a row.
  const int64_t e = second.element_bytes;
  const int64_t lines = copy.ZOutPerRow();
  if (e <= 0 || copy.line_bytes <= 0 || copy.line_bytes % e != 0 ||
      lines % (copy.line_bytes / e) != 0) {
    return false;
  }
  const int64_t block = copy.line_bytes / e * lines;
  if ((model::Volume(second.slice().box) + block - 1) / block >
      copy.RequiredRows()) {
    return false;
  }
  // One work item holding data, and the first one is it.
  if (FirstItem(tile) == nullptr) return false;
  int32_t holding = 0;
  for (const int32_t item : NonEmptyWorkItems(tile)) {
    if (item != 0) return false;
    ++holding;
  }
  if (holding == 0) return true;
  const TileInputRegion& item = *FirstItem(tile);
  if (item.buffers.empty() || !item.buffers[0].has_address() ||
      !SliceRunOffset(item.buffers[0]).has_value() ||
      !item.buffer.has_address()) {
    return false;
  }
  // The main walk's last line must be whole lanes.
  const int64_t bytes =
      model::Volume(item.buffer.slice().box) * item.buffers[0].element_bytes;
  return bytes % widths.line % widths.lane == 0;
}

// The second input into the wide buffer, one row per block of its lines,
// signalled once when the whole copy is done; returns the signals.
absl::Status EmitCopy(ModelCodeGenerator& context, const TileInfo& tile,
                      const model::TensorMemoryBuffer& copy, int64_t& signals) {
  const model::MemoryBuffer& second = tile.input_buffers[1];
  tiles::LoopNest source;
  tiles::InitNestByRow(source, second);
  // The split walks the slice's elements from the nest's base on: start at
  // the slice, not at the allocation, or a tile whose slice lies further
  // along z would copy the first tile's part.
  const std::optional<int32_t> start = SliceRunStartRow(second);
  KORVEX_CHECK(start.has_value());
  source.base = *start;
  tiles::AddLoopsForSplit(source, second, copy);
  tiles::RowAccessLoopNest destination;
  tiles::InitNestByRow(destination, copy);
  destination.row_access_bytes = copy.SliceBytes() * copy.line_bytes;
  tiles::AddLoopsForMatmulOperand(destination, copy, second);
  destination.ClearAttribute(tiles::kSyncProduceKind);
  destination.MarkPosition(destination.size(), tiles::kSyncProduceKind);
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
      "", source, std::nullopt, destination, {}, {}, 0, instruction));
  emit::SetInstructionId(1, instruction);
  context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, instruction);
  signals = destination.IterationsFromAttribute(tiles::kOutsideLoopPosition);
  return absl::OkStatus();
}

// The operation over the first work item, once its copy has arrived.
absl::Status EmitOperation(ModelCodeGenerator& context, const Layer& layer,
                           const Widths& widths, const TileInfo& tile,
                           const model::TensorMemoryBuffer& copy,
                           int32_t sub_operation) {
  const TileInputRegion& item = *FirstItem(tile);
  KORVEX_CHECK(!item.buffers.empty());
  const model::MemoryBuffer& first = item.buffers[0];
  const model::TensorBox& box = item.buffer.slice().box;
  const int32_t step = copy.SliceBytes();
  KORVEX_CHECK(step > 0);

  tiles::LoopNest output;
  tiles::InitWithAttribute17(output, item.buffer);
  tiles::RowAccessLoopNest parameters;
  tiles::InitBufferLoop(parameters, copy);
  tiles::LoopNest sums;
  sums.address_mode = 3;
  tiles::AddInnerOuterLoops(
      sums, copy.line_bytes, 1,
      static_cast<int32_t>((model::Volume(box) + step - 1) / step));
  sums.output_flag = true;
  sums.output_mode = 1;
  tiles::LoopNest main = tiles::InitIterWithAttributes(
      widths.line, widths.lane, first.data_type, box, step);
  main.MarkPosition(main.size(), kBeforeAllLoops);
  // Read from the slice on, as the copy is (the initialiser starts at the
  // allocation).
  tiles::LoopNest activation = tiles::InitIterB(first, widths.line);
  const std::optional<int32_t> offset = SliceRunOffset(first);
  KORVEX_CHECK(offset.has_value());
  activation.base += *offset;

  const std::vector<tiles::SyncFlagAccess> waits = {
      TileFlagWait(context.sync_flags(), kCopiedFlag, tile.y, tile.x, 0, 0,
                   kBeforeAllLoops)};
  emit::TensorOperationArgs args;
  args.kind = 8;
  args.cell_operator = sub_operation;
  args.main = &main;
  args.activation = &activation;
  args.value16 = 0;
  args.parameters = &parameters;
  args.window = uint16_t{0};
  args.sums = &sums;
  args.nlu = emit::OutputStageToNluParameters(layer);
  args.output = &output;
  args.syncs = waits;
  args.bank_index = 0;
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().TypedTensorOperation(args, instruction));
  emit::SetInstructionId(0, instruction);
  context.instruction_groups().Add(1, {{tile.y, tile.x}, 0}, instruction);
  return absl::OkStatus();
}

}  // namespace

bool DifferenceSumCovers(const ModelCodeGenerator& context,
                         const Layer& layer) {
  const auto* vector = dynamic_cast<const VectorLayer*>(&layer);
  if (vector == nullptr || layer.inputs().size() != 2 ||
      !IsDifferenceSum(vector->operation()) ||
      !ChipComputes(context, vector->operation()) ||
      MovementInputIndex(layer).has_value()) {
    return false;
  }
  for (int32_t input = 0; input < 2; ++input) {
    const int32_t data_type = InputDataType(layer, input);
    if (data_type != 0 && data_type != 1) return false;
  }
  const Widths widths = WidthsOf(context);
  if (widths.lane <= 0 || widths.line % widths.lane != 0) return false;
  // The copy's walks give no access bytes, which chips that address narrow
  // memory by byte need on both sides of the transfer.
  if (context.config().tile_config().has_byte_narrow_addressing()) {
    return false;
  }
  for (const std::vector<TileInfo>& row :
       context.compile_target().TileInfoOf(layer).rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      if (!TileCovered(tile, widths)) return false;
    }
  }
  return true;
}

absl::Status GenerateDifferenceSumCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles) {
  const int32_t operation = OperationOf(layer);
  if (!IsDifferenceSum(operation)) {
    return absl::UnimplementedError("unexpected op_type");
  }
  if (!ChipComputes(context, operation)) {
    return absl::InvalidArgumentError(
        "Operation is not supported by this system.");
  }
  if (HasSinglePixelBatchDuplicateInput(layer)) {
    return absl::UnimplementedError("unimplemented");
  }
  const Widths widths = WidthsOf(context);
  KORVEX_CHECK(widths.lane > 0 && widths.line % widths.lane == 0);
  // Sub-operation 1 sums squared differences, 2 absolute ones.
  const int32_t sub_operation =
      operation == Operation::SUM_OF_SQUARED_DIFFERENCE ? 1 : 2;
  tiles::SyncFlags& flags = context.sync_flags();
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile.output_buffer)) continue;
      KORVEX_CHECK(tile.input_buffers.size() >= 2);
      const model::TensorMemoryBuffer& copy = WideBuffer(
          tile, WideMemoryBufferKind::kFlattenedHighBandwidthSecondInput);
      int64_t signals = 0;
      KORVEX_RETURN_IF_ERROR(EmitCopy(context, tile, copy, signals));
      int32_t& copied =
          flags.mutable_tile_counters().At(kCopiedFlag, tile.y, tile.x, 0);
      copied = static_cast<int32_t>((copied + signals) & flags.tile_mask());
      const TileInputRegion* item = FirstItem(tile);
      KORVEX_CHECK(item != nullptr);
      if (!HoldsData(item->buffer)) continue;
      KORVEX_RETURN_IF_ERROR(
          EmitOperation(context, layer, widths, tile, copy, sub_operation));
    }
  }
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
