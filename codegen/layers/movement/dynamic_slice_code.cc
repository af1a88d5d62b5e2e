/*
 * Emits the programs for layers that read a window at a run-time index or write one there. The
 * index comes from a scalar input, which is clamped, or from the loop counter, and stays in one
 * scalar register that is passed down to every road. Memory location, axis mode, tiles per thread
 * and the mesh setting choose the road. On-chip roads describe the window as if it began at the
 * buffer's start and let a slice generator rebase the copies; scratch roads compute an address
 * pair instead. Waits are derived from the context's counter mirror, so each transfer's delta has
 * to reach it before later code is emitted.
 */
#include "codegen/layers/movement/dynamic_slice_code.h"

#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/programs.h"
#include "codegen/layer_pieces/dynamic_slice_code_generator.h"
#include "codegen/layer_pieces/scalar_element_access.h"
#include "codegen/layers/movement/dynamic_update_slice_tiles.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/sync_point.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/mesh_routes.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_list.h"
#include "emit/scalar_element_routines.h"
#include "emit/virtual_channel_manager.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "program/sync_effects.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// Modes count from 1, so a mode of 0 names no axis and ends in Fatal in the switches below.
constexpr int32_t kSliceZ = 1;
constexpr int32_t kSliceX = 2;
constexpr int32_t kSliceY = 3;
// Per-tile counters of the ring road of an on-chip slice.
constexpr int32_t kSlicedCounter = 11;
// The send from the staging rows carries this counter one step ahead of the mirror, while the
// staging copy carries kStagedCounter one step behind it.
constexpr int32_t kWideReadCounter = 13;
constexpr int32_t kReceivedCounter = 14;
constexpr int32_t kStagedCounter = 16;
// The attribute goes on sync accesses and the position is given to MoveSyncPoint. They hold the
// same number but are used in different places, so changing one does not imply changing the other.
constexpr int32_t kDoubleBufferAttribute = 2;
constexpr int kDoubleBufferPosition = 2;
// The copies of a dynamic slice share one instruction id.
constexpr int32_t kCopyInstructionId = 1;
// The scratch read waits for global counter 6 (the spill's stores).
constexpr int32_t kScratchStoresCounter = 6;

using emit::ScalarAssembler;

absl::Status PlainFence(ModelCodeGenerator& context) {
  return EmitFence(context, 0, 0, 0, 0, false, true);
}

// Each kind keeps its mode in its own part of the layer proto, so the kind has to be settled
// before a mode is read. Calling this for any other kind ends in Fatal rather than a status.
int32_t SliceMode(const Layer& layer) {
  switch (layer.kind()) {
    case k::kDynamicSlice:
      return layer.layer_proto().dynamic_slice().mode();
    case k::kIndexedSlice:
      return layer.layer_proto().indexed_slice().mode();
    case k::kDynamicUpdateSlice:
      return layer.layer_proto().dynamic_update_slice().mode();
    default:
      Fatal(layer.name() + " is no dynamic slice");
  }
}

// The result refers into the region that was passed, so it must not be kept longer than that
// region. The callers here hand it straight to RangeSize.
const model::IndexRange& AxisRange(const model::Region& region, int32_t mode) {
  switch (mode) {
    case kSliceZ:
      return region.z;
    case kSliceX:
      return region.x;
    case kSliceY:
      return region.y;
    default:
      Fatal(absl::StrCat("slice mode ", mode));
  }
}

// Gives write access to one axis of a box, so SliceBox can shorten the interval without a switch
// of its own.
model::Interval& AxisInterval(model::TensorBox& box, int32_t mode) {
  switch (mode) {
    case kSliceZ:
      return box.z;
    case kSliceX:
      return box.x;
    case kSliceY:
      return box.y;
    default:
      Fatal(absl::StrCat("slice mode ", mode));
  }
}

// The tile's first input buffer with its slice cut to the window as if it
// started at the buffer's first index: `size` indices along the axis.
model::MemoryBuffer SliceBox(const TileInfo& tile, int32_t mode, int64_t size) {
  KORVEX_CHECK(!tile.input_buffers.empty());
  // The buffer is taken by value, so cutting it leaves the tile's own input buffer at full size
  // for other users.
  model::MemoryBuffer buffer = tile.input_buffers.front();
  model::TensorLayout slice = buffer.slice();
  model::Interval& axis = AxisInterval(slice.box, mode);
  // Both ends of an interval are inclusive, hence the minus one: first 4 and size 3 give last 6.
  axis.last = axis.first + static_cast<int32_t>(size) - 1;
  // The axis was changed in a local layout, so it has to be stored back for the buffer to carry
  // the cut.
  buffer.SetSlice(slice);
  return buffer;
}

// The generator keeps pointers to the context's emitter, allocators and the program that is
// current at this moment. It must be built before another program is opened if its scalar code is
// to stay in the earlier one.
std::unique_ptr<DynamicSliceCodeGenerator> MakeSliceGenerator(
    ModelCodeGenerator& context, const Layer& layer,
    const tiles::LoopNest& nest) {
  return std::make_unique<DynamicSliceCodeGenerator>(
      layer, nest, &context.instruction_emitter(),
      &context.register_allocator(), &context.scalar_memory_allocator(),
      context.integer_multiply_code_generator(), &context.parallelism(),
      context.config().interconnect().mesh_enabled(),
      &context.current_program());
}

// Builds a sync access whose target is the tile's mirrored count moved by `ahead` steps. Nothing
// is recorded in the mirror, so calling it twice without applying a delta gives the same target.
tiles::SyncFlagAccess TileAccess(const ModelCodeGenerator& context,
                                 const TileInfo& tile, int32_t counter,
                                 int32_t ahead) {
  const tiles::SyncFlags& flags = context.sync_flags();
  // Callers step by one at most in either direction, and that step has to fit into the half mask.
  KORVEX_CHECK(flags.tile_half_mask() >= 1);
  tiles::SyncFlagAccess access;
  access.counter = counter;
  access.kind = 1;
  // The mask wraps the target in both directions. With a mask of 7, a count of 7 and ahead 1 gives
  // 0, and a count of 0 and ahead -1 gives 7.
  access.first_value =
      (flags.tile_counters().At(counter, tile.y, tile.x, 0) + ahead) &
      static_cast<int32_t>(flags.tile_mask());
  access.second_value = 1;
  access.loop_attribute = kDoubleBufferAttribute;
  return access;
}

// A group of 2 rows by 3 columns gives 6. Below 2 the source and the target of a window are the
// same tile, and nothing has to cross the ring.
int32_t TilesPerThread(const ModelCodeGenerator& context) {
  return context.parallelism().group_tile_rows() *
         context.parallelism().group_tile_columns();
}

// Copies the window inside one tile with ordinary moves, then rewrites the base address of each
// move so that it follows the index register instead of the fixed start in the box.
absl::Status EmitSingleTileDynamicSlice(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tile_info,
                                        const TileInfo& tile, int32_t index) {
  const int32_t mode = SliceMode(layer);
  const model::MemoryBuffer box = SliceBox(
      tile, mode, model::RangeSize(AxisRange(layer.output_region(), mode)));
  tiles::LoopNest nest;
  tiles::InitRowsFromBuffer(nest, box, 1);
  std::unique_ptr<DynamicSliceCodeGenerator> generator =
      MakeSliceGenerator(context, layer, nest);
  // Runs before the new program is opened, so scalar code of the generator is kept apart from the
  // moves that get patched below.
  if (!generator->FindSourceTile(index, 0).ok()) {
    return CompilerInternalError();
  }
  // The patch loop below touches every instruction of the current program. Without a fresh program
  // it would also rewrite what came earlier, such as the opening fence.
  AppendEmptyProgram(context);
  // The source callback ignores its tile and returns the cut box, the target is each tile's
  // output, and no sync accesses are attached because the fences around the layer order the
  // copies.
  absl::Status status = context.narrow_to_narrow_code_generator()->Copy(
      layer.name(), tile_info, [&box](const TileInfo&) { return box; },
      [](const TileInfo& t) { return t.output_buffer; },
      [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); },
      [](const TileInfo&) { return false; }, context.current_program());
  // The status is tested before each rewrite, so a failed copy is not patched and the first error
  // is the one returned.
  for (isa::InstructionProto& instruction : context.current_program()) {
    if (!status.ok()) break;
    status = generator->OverwriteByteBaseAddress(instruction);
  }
  // A refused copy gives its registers back too, so that the layer's
  // scalar scope closes and the failure stays a status.
  generator->ReleaseRegisters();
  return status;
}

// The receiving side through the staging rows of wide memory: the
// unload from the staging rows into the output first, then the ring
// receive whose arrivals it waits for; both take their targets from the
// counters as they stood. The output is walked by row from its own start
// row, as wide-to-narrow streams address narrow memory.
absl::Status ReceiveThroughWideMemory(ModelCodeGenerator& context,
                                      const Layer& layer, const TileInfo& tile,
                                      const emit::TileSet& bitmap,
                                      tiles::SyncFlagDelta& delta) {
  const model::TensorBox& data = tile.output_buffer.slice().box;
  const model::TensorMemoryBuffer& staging =
      WideBuffer(tile, WideMemoryBufferKind::kRingDoubleBuffered);
  // The staging nest is sized in bytes, not elements: a window of 32 elements of 4 bytes walks 128
  // bytes of staging rows.
  const tiles::LoopNest received = NarrowWideCodeGenerator::HalvesNest(
      staging, static_cast<int32_t>(model::Volume(data)) *
                   tile.output_buffer.element_bytes);
  tiles::LoopNest output;
  tiles::InitRowsFromBuffer(output, tile.output_buffer, 1);
  MoveSyncPoint(output, tiles::kInnermostLoopPosition);
  // The receive is emitted further down and its delta is not yet in the mirror, so the arrival to
  // wait for is one step ahead of the mirrored count.
  const tiles::SyncFlagAccess arrived =
      TileAccess(context, tile, kReceivedCounter, 1);
  isa::InstructionProto unload;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WideToNarrow(
      "", received, output, {&arrived, 1}, {}, unload));
  emit::SetInstructionId(kCopyInstructionId, unload);
  context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, unload);
  // Flushed at once, so the unload does not linger in the groups while the ring receive is added
  // to the program.
  FlushInstructionGroups(context);
  // The unload and the receive walk the same halves but synchronize at different loops, so the
  // receive gets its own copy of the nest to move the sync point in.
  tiles::LoopNest ring = received;
  MoveSyncPoint(ring, kDoubleBufferPosition);
  // Rows that one wide unit fills when it is spread over the lanes. For example, 32 units over 8
  // lanes give 4, and the room flag then has delta -4 and count 4.
  const int32_t rows_per_unit =
      ExactDivide(context.wide_row_units(), context.lane_count());
  tiles::SyncFlagRef room;
  room.flag = kSlicedCounter;
  room.delta = -rows_per_unit;
  room.count = rows_per_unit;
  room.loop_attribute = kDoubleBufferAttribute;
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta receive,
      RingToWideForAllChannels(*context.tensor_movement_code_generator(),
                               layer.name(), 0, ring, bitmap, {&room, 1},
                               context.current_program()));
  // Only collected here. The caller applies the sum after its last group, so that this receive
  // does not shift the targets of groups still to be emitted.
  delta.Add(receive);
  return absl::OkStatus();
}

// The sending side through the staging rows: the window staged from
// narrow into wide memory and sent from there, both predicated on the
// tile that holds the start and based at its row.
absl::Status SendThroughWideMemory(ModelCodeGenerator& context,
                                   const TileInfo& tile,
                                   const model::MemoryBuffer& box,
                                   const tiles::LoopNest& slice,
                                   const emit::TileSet& bitmap,
                                   DynamicSliceCodeGenerator& generator) {
  const emit::InstructionEmitter& emitter = context.instruction_emitter();
  const model::TensorMemoryBuffer& staging =
      WideBuffer(tile, WideMemoryBufferKind::kRingDoubleBuffered);
  // One nest serves both instructions, with the sync point first at the innermost loop for the
  // send and then at the double buffer position for the staging copy. The send has to be built
  // before the second move.
  tiles::LoopNest copy = NarrowWideCodeGenerator::HalvesNest(
      staging,
      static_cast<int32_t>(model::Volume(box.slice().box)) * box.element_bytes);
  MoveSyncPoint(copy, tiles::kInnermostLoopPosition);
  const tiles::SyncFlagAccess read =
      TileAccess(context, tile, kWideReadCounter, 1);
  isa::InstructionProto send;
  // A refusal of the emitter becomes the internal error on this road, while SendFromNarrowMemory
  // passes the emitter's status on.
  if (!emitter.WideToRing("", copy, bitmap, 0, {&read, 1}, send).ok()) {
    return CompilerInternalError();
  }
  // The send's ring tokens: later waits on them count from the mirror.
  program::ApplyRingSendTokens(send, context.id_manager(),
                               context.sync_flags());
  emit::SetInstructionId(kCopyInstructionId, send);
  // Ties the send to the tile found by FindSourceTile and to the index's row. Without it the
  // instruction would keep the nominal start of the box. It is attached before CheckInstruction
  // receives the instruction.
  generator.AttachOverwriteInfo(context.grid_tile_count(), send);
  CheckInstruction(context, send);
  MoveSyncPoint(copy, kDoubleBufferPosition);
  // The staging copy names the step just before the mirrored count: a count of 5 gives 4, and a
  // count of 0 wraps to the mask.
  const tiles::SyncFlagAccess staged =
      TileAccess(context, tile, kStagedCounter, -1);
  isa::InstructionProto stage;
  if (!emitter
           .NarrowToWide("", slice, std::nullopt, copy, {}, {&staged, 1}, 0,
                         stage)
           .ok()) {
    return CompilerInternalError();
  }
  emit::SetInstructionId(kCopyInstructionId, stage);
  // The staging copy needs the same overwrite as the send. If only one of them had it, the rows
  // staged and the rows sent would belong to different tiles or starts.
  generator.AttachOverwriteInfo(context.grid_tile_count(), stage);
  CheckInstruction(context, stage);
  return absl::OkStatus();
}

// The sending side on chips whose tiles reach the ring from narrow memory
// over virtual channels: the window goes out of narrow memory directly,
// in source-tile rows of one parameter row's lanes, on the channels that
// carry the receiving tile.
absl::Status SendFromNarrowMemory(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const model::MemoryBuffer& box,
                                  const emit::TileSet& bitmap,
                                  DynamicSliceCodeGenerator& generator) {
  // The lanes share one parameter row evenly: 128 bytes over 16 lanes make 8 rows for each
  // source-tile step.
  const int32_t rows =
      ExactDivide(context.parameter_row_bytes(), context.lane_count());
  tiles::LoopNest send;
  tiles::InitNestByRow(send, box);
  tiles::AddSourceTileLoops(send, box, rows, std::nullopt, false, false);
  // Moves the second sync produce to the loop marked as position 6. Clearing comes first, so that
  // a mark set while the loops were built does not remain on another loop.
  send.ClearAttribute(tiles::kSecondSyncProduceKind);
  send.MarkPosition(send.FindLoopWithAttribute(tiles::kPosition6Kind),
                    tiles::kSecondSyncProduceKind);
  const emit::VirtualChannelManager& channels = context.vc_manager();
  // Channels are looked up by endpoint, so the receiving tile's bit in the bitmap is turned into
  // an endpoint of the same number.
  emit::EndpointSet endpoints = channels.EmptyEndpointSet();
  for (size_t t = 0; t < bitmap.size(); ++t) {
    if (bitmap[t]) endpoints.Set(static_cast<int32_t>(t));
  }
  // The result may hold several channels, and all of them are handed to the send. An empty result
  // is refused here, before an instruction is built that no tile could receive.
  const std::vector<int32_t> carrying =
      channels.FindChannels(endpoints, std::nullopt);
  if (carrying.empty()) {
    return absl::FailedPreconditionError(
        absl::StrCat(layer.name(),
                     ": no virtual channel carries the tile "
                     "that receives the window"));
  }
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToRing(
      "", send, carrying, bitmap, {}, instruction));
  // Updates the counter mirror straight away, unlike the receive deltas of the staging road, which
  // wait until all groups are done.
  program::ApplyRingSendTokens(instruction, context.id_manager(),
                               context.sync_flags());
  generator.AttachOverwriteInfo(context.grid_tile_count(), instruction);
  emit::SetInstructionId(kCopyInstructionId, instruction);
  CheckInstruction(context, instruction);
  return absl::OkStatus();
}

// The thread's first tile receives the window from the ring into its
// output; every tile offers its part, predicated on holding the start.
absl::Status EmitMultiTileDynamicSlice(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tile_info,
                                       int32_t index) {
  const bool virtual_channels = context.config().interconnect().mesh_enabled();
  const Parallelism& threads = context.parallelism();
  const int32_t mode = SliceMode(layer);
  const int64_t size = model::RangeSize(AxisRange(layer.output_region(), mode));
  const int32_t grid_columns =
      static_cast<int32_t>(tile_info.rows.at(0).size());
  // Gathers the receives of all groups on the staging road. On the virtual channel road nothing is
  // added to it, and applying it at the end brings no receive counts.
  tiles::SyncFlagDelta delta(context.config());
  for (int32_t i = 0; i < threads.groups_y(); ++i) {
    for (int32_t j = 0; j < threads.groups_x(); ++j) {
      // The first tile of a group is its top left one. With groups of 2 by 2 tiles on a grid of 4
      // columns, group (1, 1) starts at row 2 and column 2, which is bit 10 of the bitmap.
      const int32_t row = i * threads.group_tile_rows();
      const int32_t column = j * threads.group_tile_columns();
      const TileInfo& tile = tile_info.rows.at(row).at(column);
      KORVEX_CHECK(model::Volume(tile.output_buffer.slice().box) > 0);
      // The set has one slot more than the grid has tiles. Only the receiver's bit is set, since
      // one tile per thread takes the window.
      emit::TileSet bitmap(static_cast<size_t>(context.grid_tile_count() + 1),
                           false);
      bitmap[row * grid_columns + column] = true;

      if (virtual_channels) {
        KORVEX_RETURN_IF_ERROR(
            context.tensor_movement_code_generator()->EmitRingToNarrow(
                layer.name(), 0, tile.output_buffer, bitmap, 0, {},
                context.current_program()));
      } else {
        KORVEX_RETURN_IF_ERROR(
            ReceiveThroughWideMemory(context, layer, tile, bitmap, delta));
      }

      // Sending side, predicated on the tile that holds the start. The
      // window is described from the input's start row: the scalar code
      // adds the index's rows to that base.
      KORVEX_CHECK(!tile.input_buffers.empty() &&
                   model::Volume(tile.input_buffers.front().slice().box) > 0);
      // The receiver's own input buffer supplies the base and shape of the window. The generator
      // then selects the tile that really holds the start, which may be another one of the thread.
      const model::MemoryBuffer box = SliceBox(tile, mode, size);
      tiles::LoopNest slice;
      tiles::InitRowsFromBuffer(slice, box, 1);
      std::unique_ptr<DynamicSliceCodeGenerator> generator =
          MakeSliceGenerator(context, layer, slice);
      // The second argument is the receiver's grid number, the same value that selects its bit in
      // the bitmap.
      if (!generator->FindSourceTile(index, row * grid_columns + column).ok()) {
        return CompilerInternalError();
      }
      KORVEX_RETURN_IF_ERROR(
          virtual_channels
              ? SendFromNarrowMemory(context, layer, box, bitmap, *generator)
              : SendThroughWideMemory(context, tile, box, slice, bitmap,
                                      *generator));
      // Each group builds its own generator, so its registers are given back before the next group
      // asks for some.
      generator->ReleaseRegisters();
    }
  }
  // Applied once after the loops, so no group's waits already count the receives of a group
  // emitted before it.
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

// Picks the road for a window held in tile memory and puts fences around it. Dynamic slices along
// y move rows, other windows are copied within a single tile or sent over the ring; an indexed
// slice along y also takes one of the latter two.
absl::Status EmitOnChipDynamicSlice(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tile_info,
                                    int32_t index) {
  KORVEX_INTERNAL_CHECK(model::RangeSize(layer.output_region().batch) == 1);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  absl::Status copies;
  if (layer.kind() == k::kDynamicSlice && SliceMode(layer) == kSliceY) {
    copies = EmitDynamicSliceRowMovement(context, layer, tile_info, index);
  } else if (TilesPerThread(context) < 2) {
    copies = EmitSingleTileDynamicSlice(context, layer, tile_info,
                                        tile_info.rows.at(0).at(0), index);
  } else {
    copies = EmitMultiTileDynamicSlice(context, layer, tile_info, index);
  }
  // The closing fence is emitted only if the copies succeeded. Any failure becomes the internal
  // error here, so the status code and message of a road do not reach the caller.
  if (!copies.ok() || !EmitFullFence(context, false).ok()) {
    return CompilerInternalError();
  }
  // Placed behind the full fence, so that it starts from finished copies, and followed by a fence
  // of its own before the next layer's code.
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      RelocateConcatenationInput(context, layer, tile_info, {})));
  if (!PlainFence(context).ok()) return CompilerInternalError();
  return absl::OkStatus();
}

// The aligned bytes of every tile's buffer, as the spill layout sizes the
// scratch block.
int64_t AlignedTileBytes(ModelCodeGenerator& context,
                         const LayerTileInfo& tile_info,
                         const TileBufferCallback& buffer_of) {
  int64_t bytes = 0;
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      bytes += context.spill_memory_layout().AlignedBytes(buffer_of(tile));
    }
  }
  return bytes;
}

// pair := scratch base + the layer's block + index x stride.
absl::Status ScratchAddress(ModelCodeGenerator& context, const Layer& layer,
                            const std::string& name, int32_t index,
                            int32_t stride, const RegisterPair& pair) {
  // The scratch base must already sit in registers. The base pair is only read, and the sum is
  // built in the caller's pair.
  KORVEX_CHECK(context.scratch_registers().has_value());
  const emit::SpillMemoryEntry& entry =
      context.spill_memory_layout().ForLayer(layer);
  KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
      name, pair, *context.scratch_registers(), entry.offset,
      context.current_program()));
  // With a block offset of 4096, an index of 3 and a stride of 256, the pair ends at the base plus
  // 4864. The temporary is freed on success and on failure alike.
  const int32_t scaled = context.register_allocator().AllocateScalar();
  absl::Status status =
      context.integer_multiply_code_generator()->MultiplyImmediate(
          layer.name(), scaled, index, stride, context.current_program());
  if (!status.ok()) {
    status = CompilerInternalError();
  } else {
    status = context.unsigned_code_generator()->AddRegister(
        layer.name(), pair, pair, scaled, context.current_program());
  }
  context.register_allocator().FreeScalar(scaled);
  return status;
}

// The window of scratch rows at the index into the tiles.
absl::Status DynamicSliceFromScratch(ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tile_info,
                                     int32_t index) {
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(PlainFence(context)));
  // Refused as unimplemented, a code that TableStatus passes on, so the caller sees this message
  // and not the internal error.
  if (layer.layer_proto().dynamic_slice().slice_size() >= 2) {
    return absl::UnimplementedError(
        "Dynamic slice with slice size larger than 1 is not implemented.");
  }
  const tiles::SyncFlags& flags = context.sync_flags();
  tiles::SyncFlagAccess stored;
  stored.counter = kScratchStoresCounter;
  stored.kind = 0;
  // The target is the mirrored count as it stands, with nothing added, because the stores it waits
  // for are already counted. This is a global counter with its own mask, unlike the per-tile ones
  // in TileAccess.
  stored.first_value = static_cast<int32_t>(
      flags.global_counters().at(kScratchStoresCounter) & flags.global_mask());
  stored.second_value = 1;
  // The wait belongs to no loop: it is met once, before the first row is read.
  stored.loop_attribute = tiles::kOutsideLoopPosition;
  KORVEX_RETURN_IF_ERROR(EmitGlobalSyncTokenWaits(context, {&stored, 1}));

  const TileBufferCallback output = [](const TileInfo& tile) {
    return tile.output_buffer;
  };
  const int64_t bytes = AlignedTileBytes(context, tile_info, output);
  const int32_t element_bytes = LayerOutputElementBytes(layer);
  KORVEX_CHECK(bytes % element_bytes == 0);
  // Bytes of one y row across all tiles, alignment included. The index is multiplied by it, so 384
  // bytes over one row step 384 bytes per index.
  const int32_t stride =
      ScratchRowStride(bytes, model::RangeSize(layer.output_region().y));
  const RegisterPair pair = AllocateRegisterPair(context.register_allocator());
  absl::Status status =
      ScratchAddress(context, layer, layer.name(), index, stride, pair);
  if (status.ok()) {
    emit::HostTensorRecord host;
    host.name = layer.name();
    // The scratch window is described as a flat run of elements on the first axis, with the others
    // one long. For example, 384 bytes of 4-byte elements span 0 to 95.
    host.box = {{0, static_cast<int32_t>(bytes / element_bytes) - 1},
                {0, 0},
                {0, 0},
                {0, 0},
                {0, 0}};
    host.element_bytes = element_bytes;
    host.address = pair;
    absl::StatusOr<tiles::SyncFlagDelta> delta =
        context.tensor_movement_code_generator()->EmitWrite(
            layer.name(), tile_info, host, output,
            context.spill_memory_layout().ForLayer(layer).uniform,
            context.current_program());
    if (delta.ok()) {
      // The mirror moves only if the transfer was emitted. After a failure it stays as it was and
      // the error is kept in status.
      context.sync_flags().Apply(*delta);
    } else {
      status = delta.status();
    }
  }
  // Freed before the status is looked at, so that a failed address or transfer does not keep the
  // pair.
  FreeRegisterPair(context.register_allocator(), pair);
  KORVEX_RETURN_IF_ERROR(status);
  if (!PlainFence(context).ok()) return CompilerInternalError();
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      RelocateConcatenationInput(context, layer, tile_info, {})));
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  return absl::OkStatus();
}

// The tiles' update written into the scratch copy at the index.
absl::Status EmitDynamicUpdateToScratch(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tile_info,
                                        int32_t index) {
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  const TileBufferCallback update = [](const TileInfo& tile) {
    // Input 0 is the tensor being updated and input 1 the update, so a tile with fewer than two
    // input buffers breaks the layer's contract.
    KORVEX_CHECK(tile.input_buffers.size() >= 2);
    return tile.input_buffers[1];
  };
  const int64_t bytes = AlignedTileBytes(context, tile_info, update);
  // The stride comes from the update's own y rows, not from the full tensor: an update of 2 rows
  // in 768 aligned bytes steps 384 bytes per index.
  const int32_t stride =
      ScratchRowStride(bytes, model::RangeSize(layer.InputShape(1).y));
  const RegisterPair pair = AllocateRegisterPair(context.register_allocator());
  absl::Status status =
      ScratchAddress(context, layer, "spill", index, stride, pair);
  if (status.ok()) {
    absl::StatusOr<tiles::SyncFlagDelta> delta =
        context.tensor_movement_code_generator()->EmitRead(
            layer.name(), tile_info, update, pair,
            context.spill_memory_layout().ForLayer(layer).uniform,
            context.current_program());
    if (delta.ok()) {
      // Later waits are computed from the mirror, so the transfer has to be counted before any
      // other code is emitted.
      context.sync_flags().Apply(*delta);
    } else {
      status = delta.status();
    }
  }
  FreeRegisterPair(context.register_allocator(), pair);
  return status;
}

// Opens the scope of a layer's scalar code in the current program; the
// programs keep room so that a program the layer opens leaves the scope's
// program where it is.
std::unique_ptr<ScalarAssembler> OpenScalarScope(ModelCodeGenerator& context) {
  // The assembler keeps the address of the current program, so the reserve has to come first.
  // Growth beyond the reserved room would move the programs and leave that pointer dangling; two
  // further programs fit.
  context.programs().reserve(context.programs().size() + 2);
  return std::make_unique<ScalarAssembler>(&context.instruction_emitter(),
                                           &context.register_allocator(),
                                           &context.current_program());
}

// Keeps the refusals the failure tables name, every other failure the
// internal error.
absl::Status TableStatus(const absl::Status& status) {
  if (status.ok() || absl::IsUnimplemented(status)) return status;
  return CompilerInternalError();
}

}  // namespace

// The highest start at which the window still fits: 10 indices and a window of 3 give 7. A window
// longer than the axis gives a negative result, which ClampSliceIndex rejects with a check.
int32_t LastSliceStart(const model::Region& region, int32_t mode,
                       int64_t size) {
  return static_cast<int32_t>(model::RangeSize(AxisRange(region, mode)) - size);
}

int32_t ScratchRowStride(int64_t bytes, int64_t rows) {
  // The rows must divide the bytes exactly, since a rounded stride would drift further from the
  // true row with each index step. Zero rows fail the check before the division.
  KORVEX_CHECK(rows > 0 && bytes % rows == 0);
  return static_cast<int32_t>(bytes / rows);
}

bool DynamicSliceCodeCovers(const ModelCodeGenerator& context,
                            const Layer& layer) {
  // The road shown to replay: the window sent over the ring to each
  // thread's first tile. Threads of one tile copy the
  // window with moves over the mesh, whose base the index register cannot
  // set. Chips with virtual channels send the window from narrow memory;
  // the scratch area is read there by another road.
  const bool mesh = context.config().interconnect().mesh_enabled();
  // Tested before the y rule below, because scratch reads are also y slices but need the opposite
  // mesh setting.
  if (layer.kind() == k::kDynamicSlice &&
      layer.layer_proto().dynamic_slice().read_location() ==
          model::SECONDARY_LOCATION) {
    // The scratch read of one row: the index steps over whole y rows of
    // the scratch copy, so only y windows land where they should.
    return !mesh && SliceMode(layer) == kSliceY &&
           layer.layer_proto().dynamic_slice().slice_size() == 1 &&
           context.parallelism().group_count() == 1;
  }
  // Every y window is decided here. An indexed slice along y is not covered, since the condition
  // asks for the dynamic kind.
  if (SliceMode(layer) == kSliceY) {
    // The row of the start streamed from its tile row on chips whose
    // tiles copy within narrow memory and reach each other over virtual
    // channels.
    return mesh && context.config().tile_config().narrow_to_narrow_variant() &&
           layer.kind() == k::kDynamicSlice &&
           layer.layer_proto().dynamic_slice().read_location() ==
               model::PRIMARY_LOCATION &&
           layer.layer_proto().dynamic_slice().slice_size() == 1 &&
           context.parallelism().group_count() == 1;
  }
  if (TilesPerThread(context) < 2) return false;
  // Has to return before the next lines, which read dynamic slice parameters that an indexed slice
  // does not carry.
  if (layer.kind() == k::kIndexedSlice) return true;
  const model::DynamicSliceLayerParameters& parameters =
      layer.layer_proto().dynamic_slice();
  return parameters.read_location() == model::PRIMARY_LOCATION &&
         parameters.slice_size() == 1;
}

bool DynamicUpdateSliceCodeCovers(const ModelCodeGenerator& context,
                                  const Layer& layer) {
  // The tiles' staging buffers exist on chips with virtual channels only;
  // the scratch copy is written on the others.
  const bool mesh = context.config().interconnect().mesh_enabled();
  const model::DynamicSliceLocation location =
      layer.layer_proto().dynamic_update_slice().write_location();
  // With the mesh on only tile memory qualifies, with it off only the scratch copy. The other
  // conditions hold for both: a y window, a batch of one and a single thread group.
  return (mesh ? location == model::PRIMARY_LOCATION
               : location == model::SECONDARY_LOCATION) &&
         SliceMode(layer) == kSliceY &&
         model::RangeSize(layer.output_region().batch) == 1 &&
         context.parallelism().group_count() == 1;
}

absl::Status GenerateDynamicSliceCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tile_info) {
  const model::DynamicSliceLayerParameters& parameters =
      layer.layer_proto().dynamic_slice();
  std::unique_ptr<ScalarAssembler> assembler = OpenScalarScope(context);
  // Input 1 holds the index. The register is named in the assembler, so the assembler has to stay
  // alive until all code that uses the index is emitted.
  KORVEX_ASSIGN_OR_RETURN(const int32_t index,
                          LoadInputIndex(context, layer, 1, *assembler));
  const int32_t mode = SliceMode(layer);
  // The name must match the one LoadInputIndex builds for input 1. The clamp works in place, so
  // the register number held in `index` stays right.
  KORVEX_RETURN_IF_ERROR(ClampSliceIndex(
      *assembler, "input1",
      LastSliceStart(
          layer.InputShape(0), mode,
          model::RangeSize(AxisRange(layer.output_region(), mode)))));
  absl::Status status;
  switch (parameters.read_location()) {
    case model::PRIMARY_LOCATION:
      status = parameters.slice_size() == 1
                   ? EmitOnChipDynamicSlice(context, layer, tile_info, index)
                   : CompilerInternalError();
      break;
    case model::SECONDARY_LOCATION:
      status = DynamicSliceFromScratch(context, layer, tile_info, index);
      break;
    default:
      return absl::InternalError("DynamicSlice: not supported read location.");
  }
  assembler->CheckNamedRegistersFreed();
  return TableStatus(status);
}

// The loop counter itself is the start, so there is nothing to load and no clamp is emitted. The
// iteration count must therefore stay within the starts that fit: 10 indices and a window of 3
// allow 0 to 7.
absl::Status GenerateIndexedSliceCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tile_info) {
  if (!context.loop_iteration_register().has_value()) {
    return absl::InternalError("Loop iteration count is uninitialized.");
  }
  return EmitOnChipDynamicSlice(context, layer, tile_info,
                                *context.loop_iteration_register());
}

// Only looks at shapes and emits nothing, so a refusal leaves the program as it was.
absl::Status CheckTileUpdateShapes(const ModelCodeGenerator& context,
                                   const Layer& layer) {
  const model::Region& output = layer.output_region();
  // An update along y replaces whole rows, so x and z must agree between the tensor, the update
  // and the output. Only y may differ.
  if (SliceMode(layer) == kSliceY) {
    const model::Region& r0 = layer.InputShape(0);
    const model::Region& r1 = layer.InputShape(1);
    if (model::RangeSize(r0.x) != model::RangeSize(r1.x) ||
        model::RangeSize(r0.z) != model::RangeSize(r1.z)) {
      return absl::InternalError(absl::StrFormat(
          "DynamicUpdateSlice: inputs have different dim sizes: %s vs %s.",
          model::RegionToString(r0), model::RegionToString(r1)));
    }
    if (model::RangeSize(r0.x) != model::RangeSize(output.x) ||
        model::RangeSize(r0.z) != model::RangeSize(output.z)) {
      return absl::InternalError(absl::StrFormat(
          "DynamicUpdateSlice: input and output have different dim sizes: %s "
          "vs %s.",
          model::RegionToString(r0), model::RegionToString(output)));
    }
  }
  const int64_t x = model::RangeSize(output.x);
  const int32_t columns = context.parallelism().group_tile_columns();
  // Widths below the number of tile columns pass. With 4 columns, widths 3 and 8 are accepted and
  // 6 is refused as an uneven split.
  if (x >= columns && x % columns != 0) {
    return absl::UnimplementedError(
        "Dynamic update slice is unimplemented for irregular distribution.");
  }
  return absl::OkStatus();
}

absl::Status GenerateDynamicUpdateSliceCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tile_info) {
  KORVEX_INTERNAL_CHECK(model::RangeSize(layer.output_region().batch) == 1);
  const model::DynamicUpdateSliceLayerParameters& parameters =
      layer.layer_proto().dynamic_update_slice();
  std::unique_ptr<ScalarAssembler> assembler = OpenScalarScope(context);
  // The index is input 2 here, after the tensor and the update, so the clamp below uses the name
  // "input2".
  KORVEX_ASSIGN_OR_RETURN(const int32_t index,
                          LoadInputIndex(context, layer, 2, *assembler));
  const int32_t mode = SliceMode(layer);
  // The window is as long as the update along the axis: a tensor of 10 rows and an update of 3
  // clamp the start to at most 7.
  KORVEX_RETURN_IF_ERROR(ClampSliceIndex(
      *assembler, "input2",
      LastSliceStart(layer.InputShape(0), mode,
                     model::RangeSize(AxisRange(layer.InputShape(1), mode)))));
  absl::Status status;
  switch (parameters.write_location()) {
    case model::SECONDARY_LOCATION:
      status = InternalErrorUnlessOk(
          EmitDynamicUpdateToScratch(context, layer, tile_info, index));
      break;
    case model::PRIMARY_LOCATION:
      // Each step runs only if the one before succeeded, so the first refusal is returned and the
      // fence is not emitted for shapes that are turned down.
      status = CheckTileUpdateShapes(context, layer);
      if (status.ok()) {
        status = InternalErrorUnlessOk(EmitFullFence(context, false));
      }
      if (status.ok() && TilesPerThread(context) < 2) {
        // With one tile per thread there is no second tile to exchange rows with, and the update
        // is refused before any of its copies are emitted.
        status = absl::UnimplementedError(
            "Dynamic update slice is unimplemented for self-update case.");
      }
      if (status.ok()) {
        status = EmitDynamicUpdateInTiles(context, layer, tile_info, index);
      }
      break;
    default:
      status = absl::InternalError(
          "DynamicUpdateSlice: not supported read location.");
  }
  assembler->CheckNamedRegistersFreed();
  return status;
}

// Emits a scalar load of the input's value and returns the number of the register that will hold
// it at run time. The value itself is unknown while compiling, so range rules have to be enforced
// by emitted code.
absl::StatusOr<int32_t> LoadInputIndex(ModelCodeGenerator& context,
                                       const Layer& layer, int32_t input,
                                       ScalarAssembler& assembler) {
  const emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  const model::ScalarMemoryBuffer& buffer =
      InputBuffer(memory, layer, input, emit::ScalarBufferKind::kOutput);
  const int32_t bytes = LayerInputElementBytes(layer, input);
  const std::string address = absl::StrFormat("input%d_byte_address", input);
  const std::string index = absl::StrFormat("input%d", input);
  assembler.AllocateNamedRegister(address);
  assembler.AllocateNamedRegister(index);
  // Scalar buffers are placed by row while the load takes bytes: start row 5 with a row width of
  // 32 gives address 160. The element size tells the access how many bytes belong to the value.
  if (!assembler.MoveImmediate(address, buffer.StartRow() * memory.row_width())
           .ok() ||
      !emit::MaskedRowAccess(&assembler, index, address, bytes).ok()) {
    return CompilerInternalError();
  }
  return assembler.Register(index);
}

// Emits two compares, each followed by a move that runs only if its compare held. With a last
// start of 7, -2 becomes 0, 9 becomes 7 and 5 stays.
absl::Status ClampSliceIndex(ScalarAssembler& assembler,
                             const std::string& index, int32_t last_start) {
  // A negative last start means the window is longer than the axis, and then no start could be
  // right.
  KORVEX_CHECK(last_start >= 0);
  static constexpr char kOutside[] = "index_outside";
  assembler.AllocateNamedPredicate(kOutside);
  if (!assembler.LessThanImmediate(kOutside, index, 0).ok() ||
      !assembler.MoveImmediate(index, 0).ok()) {
    return CompilerInternalError();
  }
  // Applies to the instruction emitted last, so it must directly follow the move. Anything emitted
  // in between would take the predicate, and the move would set the index to 0 every time.
  assembler.PredicateLastInstruction(kOutside, true);
  // The predicate can be reused because the first move has already consumed it. An index just
  // raised to 0 cannot exceed the last start, so at most one of the two moves takes effect.
  if (!assembler.GreaterThanImmediate(kOutside, index, last_start).ok() ||
      !assembler.MoveImmediate(index, last_start).ok()) {
    return CompilerInternalError();
  }
  assembler.PredicateLastInstruction(kOutside, true);
  assembler.FreeNamedPredicate(kOutside);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
