/*
 * Emits tile copies as tensor operations, with the parameter vectors prepared ahead of them. Copy
 * picks the tiles that have data to move, rounds their slices up to lanes and hands each to
 * AddCopyOperation, which builds the loop nests and queues one instruction for the tile. The queue
 * is shared through the instruction list, so a caller has to replicate and finalize it once its
 * tiles are added. The entry points that cannot be served this way return an error without
 * touching the program.
 */
#include "codegen/movement/narrow_to_narrow_code_generator.h"

#include <algorithm>
#include <utility>

#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/nests/loop_nest.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using model::MemoryBuffer;
using model::TensorLayout;
using tiles::LoopNest;

// The kind of instruction id the copies' tensor operations carry.
constexpr int32_t kCopyInstructionId = 2;
// The operation kind of a copy, and the output mode that writes its
// result.
constexpr int32_t kCopyOperationKind = 1;
constexpr int32_t kWriteOutputMode = 1;

// The staged copies need a narrow-to-narrow DMA.
absl::StatusOr<tiles::SyncFlagDelta> Unbuilt(const std::string& name) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name,
                     "Unimplemented yet");
}

// The output stage of a copy: every value passes unchanged.
emit::NluParameters IdentityOutputStage() {
  // One scale entry covers all channels, so the emitted operation has per-channel scaling off and
  // a factor of 1.
  emit::NluParameters nlu;
  nlu.scale = {1.0f};
  nlu.second_scale = {1.0f};
  return nlu;
}

// `slice` with z ending at most `lanes` elements after its start and never
// past the buffer's allocation.
TensorLayout WidenedZ(const MemoryBuffer& buffer, const TensorLayout& slice,
                      int64_t elements) {
  // The last index is inclusive: a start of 3 and 4 elements give 3 + 4 - 1 = 6, or 4 if the
  // allocation ends there. The sum is taken in 64 bits, and the minimum brings it back into the
  // range of int32_t before the cast.
  TensorLayout widened = slice;
  widened.box.z.last = static_cast<int32_t>(
      std::min<int64_t>(buffer.allocated().box.z.last,
                        int64_t{slice.box.z.first} + elements - 1));
  return widened;
}

}  // namespace

// The base class is built first and gets the six common services; the remaining pointers are then
// checked in the order the fields are declared, which has to match the documented order. The
// pipeline mask sets one low bit per sync wait unit, so 5 units give (1 << 5) - 1 = 31. Shifting a
// 64-bit one keeps 32 units valid too, where a 32-bit shift would be undefined.
NarrowToNarrowCodeGenerator::NarrowToNarrowCodeGenerator(
    const ChipConfig* config, const CompilerOptions* options,
    const Parallelism* parallelism,
    const emit::InstructionEmitter* instruction_emitter,
    tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager,
    emit::CodeGenerator* tile_code_generator,
    MeshCodeGenerator* mesh_code_generator,
    NarrowWideCodeGenerator* narrow_wide_code_generator)
    : NarrowToNarrowCodeGeneratorInterface(config, options, parallelism,
                                           instruction_emitter, sync_flags,
                                           id_manager),
      tile_code_generator_(
          CheckNotNull(tile_code_generator, "tile_code_generator")),
      mesh_code_generator_(
          CheckNotNull(mesh_code_generator, "mesh_code_generator")),
      narrow_wide_code_generator_(CheckNotNull(narrow_wide_code_generator,
                                               "narrow_wide_code_generator")),
      lane_bytes_(config->tile_config().narrow_memory_row_bytes()),
      broadcast_step_(config->tile_config().macs_per_cell()),
      pipeline_mask_(static_cast<uint32_t>(
          (uint64_t{1} << config->tile_config().sync_wait_units()) - 1)) {}

void NarrowToNarrowCodeGenerator::Reset() { tile_code_generator_->Reset(); }

absl::Status NarrowToNarrowCodeGenerator::Copy(
    const std::string& name, const LayerTileInfo& tiles,
    const TileBufferCallback& source, const TileBufferCallback& destination,
    const TileSyncCallback& sync, const TileSkipCallback& skip,
    std::vector<InstructionProto>& program) {
  // The vectors go into the program before any copy is queued, since each copy reads them as its
  // parameters. This also happens if every tile is then passed over.
  KORVEX_RETURN_IF_ERROR(PrepareOneHotParameters(name, tiles, program));
  for (const TileCoord& position : partition_tiles()) {
    const TileInfo& tile = tiles.rows[position.first][position.second];
    // What moves is decided on the record at the tile's own position; the
    // instruction is made from the tile's.
    const TileInfo& record = tiles.rows[tile.y][tile.x];
    if (Required(skip)(record)) continue;
    MemoryBuffer s = Required(source)(record);
    MemoryBuffer d = Required(destination)(record);
    // Both slices are cut to the part they share, so the layout comparison below looks just at the
    // data that would move.
    const TensorLayout shared = model::TensorBoxIntersect(s.slice(), d.slice());
    if (shared.box.empty()) continue;
    s.SetSlice(shared);
    d.SetSlice(shared);
    if (model::SameLayout(s, d)) continue;  // already in place

    // The callbacks run again on the tile's own record, whose buffers can differ from those tested
    // above when a record names a position other than the one it is stored at.
    MemoryBuffer s2 = source(tile);
    MemoryBuffer d2 = destination(tile);
    const TensorLayout b2 = model::TensorBoxIntersect(s2.slice(), d2.slice());
    // The earlier emptiness test covered the other record, so it proves nothing about these
    // slices.
    KORVEX_CHECK(!b2.box.empty());
    // The compute array moves whole lanes: z grows to a multiple of the
    // lane, as far as each buffer's allocation reaches.
    KORVEX_CHECK(model::IsPowerOfTwo(lane_bytes_));
    const int64_t e = s2.element_bytes;
    // With 4-byte lanes, three two-byte elements take 6 bytes, which round up to 8 and so to 4
    // elements. The exact division requires the element size to divide the rounded byte count.
    const int64_t lane_z_bytes =
        model::CeilDivide<int64_t>(model::Extent(b2.box.z) * e, lane_bytes_) *
        lane_bytes_;
    const int64_t elements = model::ExactDivide<int64_t>(lane_z_bytes, e);
    // Both slices start at the same z, but each is limited by its own allocation. The operation's
    // vector count is later taken from the destination's.
    s2.SetSlice(WidenedZ(s2, b2, elements));
    d2.SetSlice(WidenedZ(d2, b2, elements));
    KORVEX_RETURN_IF_ERROR(AddCopyOperation(
        tile, s2, d2, /*z_broadcast=*/false,
        WideBuffer(tile, WideMemoryBufferKind::kOneHot), Required(sync)(tile)));
  }
  // Finalizing also runs when no tile was queued; the program then gains no copy.
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return absl::OkStatus();
}

// Sets up one nest each for parameters, activation, sums, output and operation, all sized by the
// number of lane vectors in the destination. A destination of z [3, 6] by two x positions holds 8
// one-byte elements, which is 2 vectors of 4 bytes; a byte count that is no multiple of the lane
// is fatal.
absl::Status NarrowToNarrowCodeGenerator::AddCopyOperation(
    const TileInfo& tile, const MemoryBuffer& source,
    const MemoryBuffer& destination, bool z_broadcast,
    const model::TensorMemoryBuffer& parameters,
    const std::vector<emit::SyncFlagAccess>& conditions) {
  // The lane vectors the operation moves.
  const int32_t vectors = static_cast<int32_t>(model::ExactDivide<int64_t>(
      model::Volume(destination.slice().box) * destination.element_bytes,
      lane_bytes_));
  // The inner loop of the sums divides the lane by this step and would lose the remainder.
  KORVEX_CHECK(lane_bytes_ % broadcast_step_ == 0);

  LoopNest parameter_walk;
  // The same parameter vectors are walked again for each lane vector moved, so 2 vectors mean 2
  // repeats.
  tiles::InitRepeatedBuffer(parameter_walk, parameters, lane_bytes_, vectors);
  LoopNest activation;
  tiles::InitForBuffer(activation, source);
  // Loops are added where the destination extends beyond the source: one x position copied to two
  // gives an x broadcast loop of 2 trips.
  tiles::AddBroadcastLoops(activation, source, destination, broadcast_step_,
                           z_broadcast, /*z_by_steps=*/false);
  LoopNest sums;
  // The inner loop covers one lane in broadcast steps and the outer one the vectors. A 4-byte lane
  // with a step of 4 and 2 vectors runs 1 inner and 2 outer trips.
  tiles::AddInnerOuterLoops(sums, geometry_product(),
                            lane_bytes_ / broadcast_step_, vectors);
  sums.output_flag = true;
  sums.output_mode = kWriteOutputMode;
  LoopNest output;
  tiles::InitWithAttribute17(output, destination);
  // The operation counts the parameter walk's passes.
  LoopNest operation;
  tiles::AppendCounterLoops(operation, parameter_walk);
  // Sync-producer attributes belong to the nest they were set on, so the operation's loops must
  // not carry any over from the parameter walk. The waits come in separately through the
  // conditions.
  operation.ClearAttribute(tiles::kSyncProduceKind);
  operation.ClearAttribute(tiles::kSecondSyncProduceKind);

  emit::TensorOperationArgs args;
  args.kind = kCopyOperationKind;
  args.cell_operator = 0;
  // The arguments point at the local nests, which must stay alive until the emitter call below
  // returns.
  args.main = &operation;
  args.activation = &activation;
  args.parameters = &parameter_walk;
  args.sums = &sums;
  args.nlu = IdentityOutputStage();
  args.output = &output;
  args.syncs = conditions;
  InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      instruction_emitter().TypedTensorOperation(args, instruction));
  emit::SetInstructionId(kCopyInstructionId, instruction);
  const int32_t bank = 0;
  // The instruction is filed under the position the record names, not the grid slot it was read
  // from: a record stored at (0, 1) that names (0, 0) yields an operation for tile (0, 0).
  instruction_list().Add(0, {tile.y, tile.x}, {&bank, 1}, instruction);
  return absl::OkStatus();
}

absl::Status NarrowToNarrowCodeGenerator::CopyWithFillValue(
    const std::string& name, const LayerTileInfo& tiles,
    const TileBufferCallback& source, const TileBufferCallback& destination,
    const TileSyncCallback& sync, const TileSkipCallback& skip,
    absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  // The compute array cannot write a fill pattern.
  if (!fill_value.empty()) {
    // Refusing here, ahead of Copy, keeps the one-hot preparation out of the program as well. Only
    // the length of the span counts, so an empty one with a non-null pointer still copies.
    return absl::FailedPreconditionError(CompilerInternalErrorMessage());
  }
  return Copy(name, tiles, source, destination, sync, skip, program);
}

absl::Status NarrowToNarrowCodeGenerator::CopyWithHook(
    const std::string&, const LayerTileInfo&, const TileBufferCallback&,
    const TileBufferCallback&, const TileSyncCallback&, const TileSkipCallback&,
    InstructionHook, absl::Span<const uint8_t>,
    std::vector<InstructionProto>&) {
  return absl::FailedPreconditionError(CompilerInternalErrorMessage());
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGenerator::CopyFromDoubleBuffer(
    const std::string& name, const PositionBufferCallback&,
    const PositionBufferCallback&, int32_t,
    absl::Span<const tiles::SyncFlagRef>, absl::Span<const uint8_t>,
    std::vector<InstructionProto>&) {
  // The name is the one argument used; it prefixes the message, as in "copy: Unimplemented yet".
  // The callbacks are not called.
  return Unbuilt(name);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGenerator::CopyFromBufferPair(
    const std::string& name, const PositionBufferCallback&,
    const PositionBufferCallback&, const PositionBufferCallback&, int32_t,
    const PositionSyncCallback&, absl::Span<const uint8_t>,
    std::vector<InstructionProto>&) {
  return Unbuilt(name);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGenerator::CopyToDoubleBuffer(
    const std::string& name, const PositionBufferCallback&,
    const PositionBufferCallback&, int32_t,
    absl::Span<const tiles::SyncFlagRef>, absl::Span<const tiles::SyncFlagRef>,
    std::vector<InstructionProto>&) {
  return Unbuilt(name);
}

absl::StatusOr<tiles::SyncFlagDelta>
NarrowToNarrowCodeGenerator::CopyToBufferPair(
    const std::string& name, const PositionBufferCallback&,
    const PositionBufferCallback&, const PositionBufferCallback&, int32_t,
    absl::Span<const tiles::SyncFlagRef>, absl::Span<const tiles::SyncFlagRef>,
    std::vector<InstructionProto>&) {
  return Unbuilt(name);
}

absl::Status NarrowToNarrowCodeGenerator::Gather(
    const std::string& name, const LayerTileInfo&,
    const PositionBufferCallback&, const PositionBufferCallback&,
    const PositionBufferCallback&, int32_t, int32_t, int32_t, int32_t,
    std::vector<InstructionProto>&) {
  // The refusal does not depend on the axis, the registers or the buffers, so no argument makes a
  // gather succeed here.
  return LayerStatus(
      absl::StatusCode::kUnimplemented, name,
      "Gather is not implemented in this generation of hardware.");
}

}  // namespace korvex::codegen
