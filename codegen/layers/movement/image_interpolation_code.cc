#include "codegen/layers/movement/image_interpolation_code.h"

#include <optional>
#include <utility>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/elementwise_nests.h"
#include "loops/builders/layer_loop_builders.h"
#include "model/layers/image_interpolation_layer.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using Parameters = model::ImageInterpolationLayerParameters;

// The neighbour exchanges signal their progress on this per-tile flag.
constexpr int32_t kProgressFlag = 0;
// The loop position of the destination's z passes.
constexpr int32_t kZPassPosition = 3;
constexpr int kX = 1;
constexpr int kY = 2;

int32_t FractionBits(const ModelCodeGenerator& context) {
  return context.config().fixed_point().fraction_bits();
}

// The source sample of output `index` along y or x, as the exchange's
// record: the fraction as phase, the step, the source index to start at.
emit::NeighbourRecord Record(const ImageInterpolationLayer& layer,
                             int32_t fraction_bits, bool x_axis,
                             int32_t index) {
  const InterpolationStep step = ComputeInterpolationStep(
      fraction_bits, layer.Axis(x_axis), static_cast<uint32_t>(index));
  return {static_cast<int32_t>(step.fraction), static_cast<int32_t>(step.step),
          static_cast<int32_t>(step.integer)};
}

// `buffer` with its slice cut to the last index along `dimension`.
model::MemoryBuffer LastOf(model::MemoryBuffer buffer, int dimension) {
  const model::Interval& interval =
      dimension == kX ? buffer.slice().box.x : buffer.slice().box.y;
  buffer.SetRange(dimension, {interval.last, interval.last});
  return buffer;
}

model::MemoryBuffer Cut(model::MemoryBuffer buffer, int dimension,
                        model::Interval interval) {
  buffer.SetRange(dimension, interval);
  return buffer;
}

// The tile's first input buffer, its slice along `dimension` from `first`
// to the allocation's end: the padding that follows the image.
model::MemoryBuffer PaddingAfter(const TileInfo& tile, int dimension,
                                 int32_t first) {
  KORVEX_CHECK(!tile.input_buffers.empty());
  model::MemoryBuffer buffer = tile.input_buffers.front();
  model::TensorBox& slice = buffer.mutable_slice().box;
  const model::TensorBox& allocated = buffer.allocated().box;
  model::Interval& interval = dimension == kX ? slice.x : slice.y;
  interval = {first, dimension == kX ? allocated.x.last : allocated.y.last};
  return buffer;
}

// The tile's first input buffer cut to the image's last index along
// `dimension`, or the empty buffer when the tile does not hold it.
model::MemoryBuffer LastImageIndex(const TileInfo& tile, int dimension,
                                   int32_t size) {
  KORVEX_CHECK(!tile.input_buffers.empty());
  const model::MemoryBuffer& input = tile.input_buffers.front();
  const model::Interval& interval =
      dimension == kX ? input.slice().box.x : input.slice().box.y;
  if (interval.first >= size || interval.last < size - 1) {
    return model::MemoryBuffer(1, 0, model::TensorLayout());
  }
  return Cut(input, dimension, {size - 1, size - 1});
}

absl::Status ReplicateEdge(ModelCodeGenerator& context, const Layer& layer,
                           const LayerTileInfo& tiles, int dimension) {
  const model::Region& input = layer.InputShape(0);
  const int32_t size = static_cast<int32_t>(
      model::RangeSize(dimension == kX ? input.x : input.y));
  NarrowToNarrowCodeGeneratorInterface* copies =
      context.narrow_to_narrow_code_generator();
  KORVEX_CHECK(copies != nullptr);
  return copies->BroadcastCopy(
      layer.name(), false, tiles,
      [dimension, size](const TileInfo& tile) {
        return LastImageIndex(tile, dimension, size);
      },
      [dimension, size](const TileInfo& tile) {
        return PaddingAfter(tile, dimension, size);
      },
      0, 0, {}, {}, context.current_program());
}

// The source of a piece: the item's source, cut to its last column and
// row as the piece starts there.
model::MemoryBuffer PieceSource(const model::MemoryBuffer& source,
                                const InterpolationPiece& piece) {
  model::MemoryBuffer cut = source;
  if (piece.last_column) cut = LastOf(cut, kX);
  if (piece.last_row) cut = LastOf(cut, kY);
  return cut;
}

int32_t PieceRepeats(const model::MemoryBuffer& piece, int32_t bytes) {
  const model::TensorBox& box = piece.slice().box;
  const int64_t z_rows =
      (model::Extent(box.z) * piece.element_bytes + bytes - 1) / bytes;
  return static_cast<int32_t>(z_rows * model::Extent(box.x) *
                              model::Extent(box.y) * model::Extent(box.batch));
}

// Flag 0 of the tile's bank `item` grows by `amount`.
struct ProgressStep {
  int32_t row = 0;
  int32_t column = 0;
  int32_t item = 0;
  int64_t amount = 0;
};

void ApplyProgress(tiles::SyncFlags& flags,
                   const std::vector<ProgressStep>& steps) {
  for (const ProgressStep& step : steps) {
    int32_t& value = flags.mutable_tile_counters().At(kProgressFlag, step.row,
                                                      step.column, step.item);
    value = static_cast<int32_t>((value + step.amount) & flags.tile_mask());
  }
}

struct ItemPlan {
  const ImageInterpolationLayer* layer = nullptr;
  int32_t fraction_bits = 0;
  int32_t taps = 1;
  bool edge_split = false;
  int32_t line_bytes = 0;      // The sums' row width.
  int32_t row_bytes = 0;       // The narrow row.
  int32_t transfer_bytes = 0;  // One transfer, whole narrow rows.
};

absl::Status EmitWorkItem(ModelCodeGenerator& context, const ItemPlan& plan,
                          const TileInfo& tile, int32_t k,
                          const TileInputRegion& item,
                          std::vector<ProgressStep>& progress) {
  if (plan.fraction_bits != 16 && plan.fraction_bits != 7) {
    return absl::InvalidArgumentError("Unsupported number of fractional bits");
  }
  const model::TensorBox& out = item.buffer.slice().box;
  const model::TensorBox& tile_out = tile.output_buffer.slice().box;
  const ImageInterpolationLayer& layer = *plan.layer;
  const int32_t f = plan.fraction_bits;
  const emit::NeighbourRecord cy0 = Record(layer, f, false, out.y.first);
  const emit::NeighbourRecord cx0 = Record(layer, f, true, out.x.first);
  const emit::NeighbourRecord cy1 = Record(layer, f, false, out.y.last);
  const emit::NeighbourRecord cx1 = Record(layer, f, true, out.x.last);
  const bool split_rows = plan.edge_split && cy1.first == 0 &&
                          out.y.last == tile_out.y.last && out.y.size() > 1;
  const bool split_columns = plan.edge_split && cx1.first == 0 &&
                             out.x.last == tile_out.x.last && out.x.size() > 1;
  KORVEX_CHECK(!item.buffers.empty());
  const model::MemoryBuffer& source = item.buffers.front();
  for (const InterpolationPiece& piece :
       InterpolationPieces(item.buffer, split_rows, split_columns)) {
    if (SliceEmpty(piece.output)) continue;
    const int32_t e = piece.output.element_bytes;
    KORVEX_CHECK(plan.transfer_bytes % e == 0);
    tiles::LoopNest destination = tiles::InitWithBufferStepLoops(
        piece.output, plan.row_bytes, plan.transfer_bytes / e);
    // The written rows signal the item's progress once per z pass, as the
    // relocation that follows reads them.
    destination.MoveMarker(tiles::kSyncProduceKind, kZPassPosition);
    tiles::LoopNest sums;
    tiles::AddInnerOuterLoops(sums, plan.line_bytes, plan.taps,
                              PieceRepeats(piece.output, plan.transfer_bytes));
    isa::InstructionProto instruction;
    if (!context.instruction_emitter()
             .NeighbourExchange("", layer, PieceSource(source, piece),
                                piece.output, sums, piece.last_row ? cy1 : cy0,
                                piece.last_column ? cx1 : cx0, destination, {},
                                instruction)
             .ok()) {
      return CompilerInternalError();
    }
    emit::SetInstructionId(0, instruction);
    context.instruction_groups().Add(piece.group, {{tile.y, tile.x}, k},
                                     instruction);
    progress.push_back(
        {tile.y, tile.x, k, destination.IterationsFromAttribute10()});
  }
  return absl::OkStatus();
}

}  // namespace

std::vector<InterpolationPiece> InterpolationPieces(
    const model::MemoryBuffer& output, bool split_rows, bool split_columns) {
  const model::TensorBox& box = output.slice().box;
  const model::Interval rows = {box.y.first, box.y.last - (split_rows ? 1 : 0)};
  const model::Interval columns = {box.x.first,
                                   box.x.last - (split_columns ? 1 : 0)};
  std::vector<InterpolationPiece> pieces;
  pieces.push_back({0, Cut(Cut(output, kY, rows), kX, columns), false, false});
  if (split_columns) {
    pieces.push_back(
        {1, Cut(LastOf(output, kX), kY, rows), false, /*last_column=*/true});
  }
  if (split_rows) {
    pieces.push_back(
        {2, Cut(LastOf(output, kY), kX, columns), /*last_row=*/true, false});
  }
  if (split_rows && split_columns) {
    pieces.push_back({3, LastOf(LastOf(output, kX), kY), true, true});
  }
  return pieces;
}

absl::Status EmitInterpolationEdgeReplication(ModelCodeGenerator& context,
                                              const Layer& layer,
                                              const LayerTileInfo& tiles) {
  KORVEX_RETURN_IF_ERROR(ReplicateEdge(context, layer, tiles, kX));
  // The y pass writes its one-hot parameters into the rows the x pass's
  // operations read: they must be done first.
  KORVEX_RETURN_IF_ERROR(OkOrInternalError(EmitFullFence(context, false).ok()));
  KORVEX_RETURN_IF_ERROR(ReplicateEdge(context, layer, tiles, kY));
  return OkOrInternalError(EmitFullFence(context, false).ok());
}

bool CoversImageInterpolation(const ModelCodeGenerator& context,
                              const Layer& layer) {
  const int32_t f = FractionBits(context);
  const auto* interpolation =
      dynamic_cast<const ImageInterpolationLayer*>(&layer);
  if (interpolation == nullptr || layer.inputs().empty() ||
      model::RangeSize(layer.output_region().batch) != 1 ||
      (f != 7 && f != 16)) {
    return false;
  }
  // Bytes only: the exchange's 16-bit forms (integers, and the floats whose
  // edges split) do not verify on the chips built here, and it takes no
  // float32.
  if (layer.inputs().front()->layer_proto().output_type().data_type() !=
      model::UFIXED_INT8) {
    return false;
  }
  // The exchange carries phase and step in the chip's fixed-point fields.
  const int32_t integer_bits = context.config().fixed_point().integer_bits();
  for (const bool x_axis : {false, true}) {
    if (!InterpolationStepFits(f, integer_bits, interpolation->Axis(x_axis))) {
      return false;
    }
  }
  return true;
}

absl::Status GenerateImageInterpolationCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles) {
  if (!AssertionStatus(model::RangeSize(layer.output_region().batch) == 1,
                       "batch == 1")
           .ok()) {
    return CompilerInternalError();
  }
  const auto* interpolation =
      dynamic_cast<const ImageInterpolationLayer*>(&layer);
  KORVEX_CHECK(interpolation != nullptr);
  KORVEX_RETURN_IF_ERROR(OkOrInternalError(EmitFullFence(context, false).ok()));
  const model::Region& in = layer.InputShape(0);
  const model::Region& out = layer.output_region();
  if (model::RangeSize(out.y) > model::RangeSize(in.y) ||
      model::RangeSize(out.x) > model::RangeSize(in.x)) {
    if (!EmitInterpolationEdgeReplication(context, layer, tiles).ok()) {
      return CompilerInternalError();
    }
  }
  const tiles::MemoryGeometry& geometry = context.memory_geometry();
  ItemPlan plan;
  plan.layer = interpolation;
  plan.fraction_bits = FractionBits(context);
  const bool four_taps =
      layer.layer_proto().image_interpolation().mode() == Parameters::BILINEAR;
  plan.taps = four_taps ? 4 : 1;
  plan.edge_split = four_taps && SourceTypeIn3To5(layer);
  plan.line_bytes = geometry.line_bytes;
  plan.row_bytes = geometry.narrow_row_bytes;
  plan.transfer_bytes = context.config().tile_config().narrow_transfer_bytes();
  KORVEX_CHECK(plan.row_bytes > 0 && plan.transfer_bytes % plan.row_bytes == 0);

  std::vector<ProgressStep> progress;
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (SliceEmpty(tile.output_buffer)) continue;
      KORVEX_CHECK(tile.input_regions.has_value());
      // Items keep their list position as bank and group key; empty ones
      // are skipped without renumbering the rest.
      for (const int32_t k : NonEmptyWorkItems(tile)) {
        KORVEX_RETURN_IF_ERROR(EmitWorkItem(
            context, plan, tile, k, (*tile.input_regions)[k], progress));
      }
    }
  }
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  if (!EmitFence(context, 0, 0, 0, 0, false, false).ok()) {
    return CompilerInternalError();
  }
  const RelocationSyncHook waits =
      [&context, &tiles](const TileCoord& tile,
                         std::vector<tiles::SyncFlagAccess>& out) {
        for (const tiles::SyncFlagAccess& wait :
             WorkItemProgressWaits(context.sync_flags(),
                                   tiles.rows.at(tile.first).at(tile.second))) {
          out.push_back(wait);
        }
      };
  // The relocation waits for the exchanges' passes counted from the values
  // before them, so their progress is tracked only afterwards.
  KORVEX_RETURN_IF_ERROR(RefusalOrInternalError(
      RelocateConcatenationInput(context, layer, tiles, waits)));
  ApplyProgress(context.sync_flags(), progress);
  return OkOrInternalError(EmitFullFence(context, false).ok());
}

}  // namespace korvex::codegen
