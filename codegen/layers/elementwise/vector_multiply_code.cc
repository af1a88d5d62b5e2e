/*
 * Emits an element-wise product of 8- or 16-bit integers. The second operand is streamed through
 * two halves of a wide-memory buffer, multiplied with the first into an unpacked narrow buffer,
 * and the result is packed into the output with the help of one-hot rows. Chips with the
 * high-bandwidth multiply and operands that duplicate the batch branch off to generators of their
 * own. The steps work on one list of active tiles and are tied together by the context's sync
 * counters, so the order in which they are emitted matters.
 */
#include "codegen/layers/elementwise/vector_multiply_code.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/elementwise/broadcast_multiply_code.h"
#include "codegen/layers/elementwise/high_bandwidth_multiply_code.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/interleave_moves.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "isa/instruction_format.h"
#include "isa/isa_config_from_chip.h"
#include "loops/builders/nest_initialisers.h"
#include "loops/builders/split_builders.h"
#include "model/graph/layer_query_support.h"
#include "model/graph/movement_queries.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Per-tile counters: the products' progress and the second operand's
// arrival in wide memory.
constexpr int32_t kProductsCounter = 1;
// The copy into wide memory and the products must name the same counter, or the products would
// wait on progress nobody signals. The last fence on the copies reads it too.
constexpr int32_t kOperandCounter = 13;
// The loop position the copy signals each half of the operand at.
constexpr int kOperandHalfPosition = 2;
// Pipelines the closing fences settle: the operand copies, then the
// tensor operations.
constexpr uint32_t kOperandPipelines = 0x2000;
// Fenced twice: once so that the packing finds finished products, and once more at the end, after
// the packing itself.
constexpr uint32_t kOperationPipelines = 0x2;
// The narrow-to-wide pipeline the one-hot rows are settled on.
constexpr uint32_t kOneHotPipelines = 32;

// The last index of an interval once it is moved to start at 0: {4, 11} gives 7. An interval that
// ends before it starts gives -1 however far apart its ends are, so {0, Last(...)} stays an empty
// range.
int32_t Last(const model::Interval& interval) {
  return std::max(interval.last - interval.first, -1);
}

// Multiplies the two inputs on each active tile into the unpacked buffer, not the output, which
// EmitPacking fills later. The second input's buffer is passed along with the wide buffer its data
// is streamed through.
absl::Status EmitProducts(ModelCodeGenerator& context, const Layer& layer,
                          const std::vector<const TileInfo*>& active) {
  for (const TileInfo* tile : active) {
    const model::MemoryBuffer& unpacked =
        NarrowBuffer(*tile, NarrowMemoryBufferKind::kVectorMultiplyUnpacked);
    // Both inputs are indexed below, so a tile with fewer stops here instead of reading past the
    // list.
    KORVEX_CHECK(tile->input_buffers.size() >= 2);
    const model::TensorMemoryBuffer& vector =
        WideBuffer(*tile, WideMemoryBufferKind::kVector);
    // Holds the multiply until the copy has signalled operand data in wide memory; without it the
    // products could read a half that is not filled yet.
    const std::vector<tiles::SyncFlagAccess> waits = {
        TileFlagWait(context.sync_flags(), kOperandCounter, tile->y, tile->x,
                     std::nullopt, 1, 0)};
    isa::InstructionProto instruction;
    KORVEX_RETURN_IF_ERROR(context.instruction_emitter().VectorMultiply(
        layer, tile->input_buffers[0], tile->input_buffers[1], vector,
        {&unpacked, waits, &instruction}));
    emit::SetInstructionId(0, instruction);
    context.instruction_groups().Add(0, {{tile->y, tile->x}, 0}, instruction);
  }
  // The loop only collects instructions, one per tile; they are flushed together once every active
  // tile has added its own.
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// Streams the second operand of each active tile into wide memory. The source nest starts from the
// operand's real buffer, and the view then adds the loops for the positions the products ask for,
// which can outnumber the stored ones when the operand is broadcast.
absl::Status EmitOperandToWide(ModelCodeGenerator& context, const Layer& layer,
                               const std::vector<const TileInfo*>& active) {
  for (const TileInfo* tile : active) {
    const model::MemoryBuffer& second = tile->input_buffers[1];
    const model::MemoryBuffer view =
        MakeMultiplyOperandBuffer(layer, tile->input_buffers[0], second);
    tiles::LoopNest source;
    tiles::InitNestByRow(source, second);
    tiles::AddLoopsForRegion(source, second, view);
    KORVEX_RETURN_IF_ERROR(
        EmitStreamIntoVectorHalves(context, *tile, source, view));
  }
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// Turns the unpacked products into the layer's output. It relies on two earlier steps being
// finished: the products in the unpacked buffer and the one-hot rows in wide memory.
absl::Status EmitPacking(ModelCodeGenerator& context,
                         const std::vector<const TileInfo*>& active) {
  for (const TileInfo* tile : active) {
    const model::MemoryBuffer& unpacked =
        NarrowBuffer(*tile, NarrowMemoryBufferKind::kVectorMultiplyUnpacked);
    const model::TensorMemoryBuffer& one_hot =
        WideBuffer(*tile, WideMemoryBufferKind::kOneHot);
    // The address goes straight into the instruction, so the one-hot buffer must have been placed
    // by now.
    KORVEX_CHECK(one_hot.has_address());
    tiles::LoopNest pack;
    tiles::InitNestFromBuffer(pack, unpacked);
    isa::InstructionProto instruction;
    KORVEX_RETURN_IF_ERROR(context.instruction_emitter().PackUnpack(
        "", pack, one_hot.address(), tile->output_buffer, instruction));
    emit::SetInstructionId(3, instruction);
    context.instruction_groups().Add(0, {{tile->y, tile->x}, 0}, instruction);
  }
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// Whether the products' partial-sum stream counts every tile's input
// channels: it takes them one at a time on one loop, whose count has the
// wide-memory field's width.
bool ChannelsFitTheSumStream(const ModelCodeGenerator& context,
                             const Layer& layer) {
  const isa::InstructionFormat format(
      isa::IsaConfigFromChipConfig(context.config()));
  // The field's width gives the number of counts: 4 bits would allow 16 channels, and a slice of
  // exactly 16 still fits while 17 does not. The shift is done in 64 bits so that a wide field
  // does not overflow it.
  const int64_t count = int64_t{1} << format.OperandWidth(isa::kWideMemory);
  for (const TileInfo* tile :
       ActiveTiles(context.compile_target().TileInfoOf(layer))) {
    // A tile without inputs has no slice to measure and does not limit the layer.
    if (tile->input_buffers.empty()) continue;
    const model::TensorBox& slice = tile->input_buffers[0].slice().box;
    if (model::Extent(slice.z) > count) return false;
  }
  return true;
}

}  // namespace

// Tiles whose output holds data, row by row. The pointers lead into the given records, which must
// outlive the list and not be moved meanwhile.
std::vector<const TileInfo*> ActiveTiles(const LayerTileInfo& tiles) {
  std::vector<const TileInfo*> active;
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (HoldsData(tile.output_buffer)) active.push_back(&tile);
    }
  }
  return active;
}

// Adds the copy of one tile's operand into the two halves of its vector buffer. The instruction is
// only added to the groups; the caller flushes them. The reader counter belongs to whatever
// consumes the halves: the copy waits on it so as not to overwrite a half still being read.
absl::Status EmitStreamIntoVectorHalves(ModelCodeGenerator& context,
                                        const TileInfo& tile,
                                        const tiles::LoopNest& source,
                                        const model::MemoryBuffer& view,
                                        int32_t reader_counter) {
  tiles::LoopNest destination = tiles::InitDoubleBufferedHalves(
      WideBuffer(tile, WideMemoryBufferKind::kVector), view, true);
  // Moves the signal so that it is given per half; readers can then start on the first half while
  // the second is being filled.
  destination.MoveMarker(tiles::kSyncProduceKind, kOperandHalfPosition);
  const std::vector<tiles::SyncFlagAccess> waits = {
      TileFlagWait(context.sync_flags(), reader_counter, tile.y, tile.x,
                   std::nullopt, -1, tiles::kDoubleBufferKind)};
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
      "", source, std::nullopt, destination, {}, waits, 0, instruction));
  emit::SetInstructionId(1, instruction);
  context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, instruction);
  return absl::OkStatus();
}

// Describes the second operand as the products see it, with positions counted from 0. A y or x
// extent of 1 in a broadcast's input is stretched to the first operand's slice; otherwise y and x
// keep the allocated extent, and the slice marks the part in use.
model::MemoryBuffer MakeMultiplyOperandBuffer(
    const Layer& layer, const model::MemoryBuffer& first,
    const model::MemoryBuffer& second) {
  const model::TensorBox& slice = second.slice().box;
  const model::TensorBox& allocated = second.allocated().box;
  // The slice is later expressed as an offset from the allocation, which must not be negative.
  KORVEX_CHECK(slice.y.first >= allocated.y.first &&
               slice.x.first >= allocated.x.first);
  int64_t ys = 0;
  int64_t xs = 0;
  bool broadcast_batch = false;
  const Layer& operand = InputAt(layer, 1);
  const bool broadcast = operand.kind() == layer_kind::kBroadcast;
  if (broadcast) {
    const model::Region& shape = operand.InputShape(0);
    ys = model::RangeSize(shape.y);
    xs = model::RangeSize(shape.x);
    broadcast_batch = BroadcastEntry(operand, 4);
  }
  const model::TensorBox& first_slice = first.slice().box;
  // A broadcast of a single row against a first slice of y {4, 7} gives 4 rows, hence y {0, 3} in
  // the view.
  const int32_t rows_y = broadcast && ys == 1
                             ? static_cast<int32_t>(first_slice.y.size())
                             : static_cast<int32_t>(allocated.y.size());
  const int32_t width_x =
      Last(broadcast && xs == 1 ? first_slice.x : allocated.x);
  const int32_t batch_span = Last(allocated.batch);
  // Unlike y, x and batch, depth comes from a slice and not from the allocation: z {16, 31}
  // becomes {0, 15}. With the batch entry set, the first operand's depth is used.
  const int32_t depth = Last(broadcast_batch ? first_slice.z : slice.z);

  model::TensorLayout layout;
  layout.box.z = {0, depth};
  layout.box.x = {0, width_x};
  layout.box.y = {0, rows_y - 1};
  layout.box.batch = {0, batch_span};
  layout.box.thread = {0, 0};
  model::MemoryBuffer view(second.row_width, second.data_type, layout);
  // The view carries shape only. The operand's real location comes from the source nest, which
  // EmitOperandToWide starts from the second buffer.
  view.byte_address = 0;
  model::TensorLayout view_slice = layout;
  // The operand's own positions only: its buffer may be allocated wider
  // (shared in place with a padding of it), and the positions past its
  // slice are no operand of this layer.
  view_slice.box.x = {slice.x.first - allocated.x.first,
                      broadcast && xs == 1
                          ? width_x
                          : slice.x.last - allocated.x.first};
  // With y allocated as {2, 9} and a slice of {4, 7}, the layout has y {0, 7} and the view's slice
  // is {2, 5}. A stretched single row runs to the last row of the view instead.
  view_slice.box.y = {slice.y.first - allocated.y.first,
                      broadcast && ys == 1
                          ? rows_y - 1
                          : slice.y.last - allocated.y.first};
  view.SetSlice(view_slice);
  return view;
}

bool VectorMultiplyCovers(const ModelCodeGenerator& context,
                          const Layer& layer) {
  // On these chips the high-bandwidth check decides alone; the type and channel limits below
  // belong to the other road.
  if (HasHighBandwidthMultiply(context.config())) {
    return HighBandwidthMultiplyCovers(context, layer).ok();
  }
  // The products are formed only of 8- and 16-bit integers: the vector
  // multiply has no form for 32-bit ones, and this road takes no floats.
  for (int32_t input = 0; input < 2; ++input) {
    const int32_t data_type = InputDataType(layer, input);
    if (data_type != 0 && data_type != 1) return false;
  }
  const std::optional<int32_t> k = MovementInputIndex(layer);
  // Answered before the channel limit, because such a layer goes to the broadcast generator and
  // does not use the products' stream here. GenerateVectorMultiplyCode branches on the same test,
  // so change both together.
  if (k.has_value() && DuplicatesBatch(InputAt(layer, *k))) return true;
  return ChannelsFitTheSumStream(context, layer);
}

absl::Status GenerateVectorMultiplyCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles) {
  if (HasHighBandwidthMultiply(context.config())) {
    // Repeats the check for its status, so the caller gets the reason and not just a refusal.
    KORVEX_RETURN_IF_ERROR(HighBandwidthMultiplyCovers(context, layer));
    return GenerateHighBandwidthMultiplyCode(context, layer, tiles);
  }
  if (!VectorMultiplyCovers(context, layer)) {
    return absl::UnimplementedError("Multiply " + layer.name() +
                                    " of data wider than 16 bits is not "
                                    "implemented.");
  }
  const std::optional<int32_t> k = MovementInputIndex(layer);
  if (k.has_value() && DuplicatesBatch(InputAt(layer, *k))) {
    return GenerateBroadcastMultiplyCode(context, layer, tiles, *k);
  }
  const std::vector<const TileInfo*> active = ActiveTiles(tiles);
  // The products wait for the operand's first half in wide memory, and the
  // copy for nothing the products send before it: the copy goes first, so
  // no instruction waits on one behind it.
  KORVEX_RETURN_IF_ERROR(EmitOperandToWide(context, layer, active));
  KORVEX_RETURN_IF_ERROR(EmitProducts(context, layer, active));
  // The packing reads these rows from wide memory, so they are emitted and then waited for before
  // it.
  KORVEX_RETURN_IF_ERROR(EmitOneHotRows(context, layer.name(), tiles));
  KORVEX_RETURN_IF_ERROR(
      WaitCodeGeneratorSyncFlags(*context.tile_code_generator(), layer.name(),
                                 kOneHotPipelines, context.current_program()));
  // Held by reference: each fence below reads its counter at the moment it is emitted, not a value
  // saved here.
  const tiles::SyncFlags& flags = context.sync_flags();
  // The packing reads the products: the operations before it finish first.
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      EmitFence(context, kOperationPipelines,
                flags.tile_counters().At(kProductsCounter, 0, 0, 0), 0, 0,
                false, false)));
  KORVEX_RETURN_IF_ERROR(EmitPacking(context, active));
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFence(
      context, kOperandPipelines,
      flags.tile_counters().At(kOperandCounter, 0, 0, 0), 0, 0, false, false)));
  // The fence ahead of the packing could not cover the packing, so the operation pipelines are
  // settled once more before the layer ends.
  return InternalErrorUnlessOk(EmitFence(
      context, kOperationPipelines,
      flags.tile_counters().At(kProductsCounter, 0, 0, 0), 0, 0, false, false));
}

}  // namespace korvex::codegen
