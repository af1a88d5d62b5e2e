/*
 * Turns per-tile buffer descriptions into DMA instructions of the tiles. Copy and
 * CopyWithFillValue end in CopyWithHook, which asks its callbacks for a tile's source and
 * destination, describes both as loop nests and has FillCopy make the instruction; BroadcastCopy
 * and Gather build nests of their own. Instructions collect in the shared instruction_list() under
 * a stage and a tile position, and reach the program when ReplicateToTiles and then Finalize run,
 * so an error returned before that leaves the program as it was. Gather goes through this cycle
 * twice, with a wait in between.
 */
#include "codegen/subgen/narrow_to_narrow_code_generator_v2.h"

#include <utility>

#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/split_builders.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using model::MemoryBuffer;
using model::TensorLayout;
using tiles::LoopNest;

// The instruction id every DMA of this generator carries.
constexpr int32_t kDmaInstructionId = 1;
// Instruction-list stages: the DMAs, then what follows them.
constexpr int32_t kCopyStage = 0;
constexpr int32_t kAfterCopyStage = 1;
// The list takes banks as a span, written {&kNoBank, 1} below, so this must stay an object with an
// address. The register loads of Gather pass an empty span instead.
constexpr int32_t kNoBank = 0;
// The gather's tile-register loads, in the order the index load reads
// them.
constexpr int32_t kIndexBytesStage = 0;
constexpr int32_t kTableRowStage = 1;
constexpr int32_t kElementCountStage = 2;

}  // namespace

LoopNest NarrowToNarrowCodeGeneratorV2::PlainNest(const MemoryBuffer& buffer) {
  LoopNest nest;
  tiles::InitForBuffer(nest, buffer);
  tiles::AddBufferDimensionLoops(nest, buffer);
  return nest;
}

absl::Status NarrowToNarrowCodeGeneratorV2::Copy(
    const std::string& name, const LayerTileInfo& tiles,
    const TileBufferCallback& source, const TileBufferCallback& destination,
    const TileSyncCallback& sync, const TileSkipCallback& skip,
    std::vector<InstructionProto>& program) {
  return CopyWithFillValue(name, tiles, source, destination, sync, skip, {},
                           program);
}

absl::Status NarrowToNarrowCodeGeneratorV2::CopyWithFillValue(
    const std::string& name, const LayerTileInfo& tiles,
    const TileBufferCallback& source, const TileBufferCallback& destination,
    const TileSyncCallback& sync, const TileSkipCallback& skip,
    absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  // The hook that does nothing keeps a single tile loop for hooked and plain copies alike.
  return CopyWithHook(
      name, tiles, source, destination, sync, skip,
      [](const TileInfo&, InstructionProto&) { return absl::OkStatus(); },
      fill_value, program);
}

absl::Status NarrowToNarrowCodeGeneratorV2::CopyWithHook(
    const std::string& name, const LayerTileInfo& tiles,
    const TileBufferCallback& source, const TileBufferCallback& destination,
    const TileSyncCallback& sync, const TileSkipCallback& skip,
    InstructionHook hook, absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  (void)name;
  Required(source);
  Required(destination);
  Required(sync);
  Required(skip);
  // A longer value is written by the mesh instruction alone.
  const absl::Span<const uint8_t> pattern =
      fill_value.size() <= 2 ? fill_value : absl::Span<const uint8_t>();
  for (const TileCoord& position : partition_tiles()) {
    const TileInfo& tile = tiles.rows[position.first][position.second];
    // What moves is decided on the record at the tile's own position; the
    // instruction is made from the tile's.
    const TileInfo& record = tiles.rows[tile.y][tile.x];
    if (skip(record)) continue;
    MemoryBuffer s = source(record);
    MemoryBuffer d = destination(record);
    // Source and destination may cover different parts of the tensor, and what moves is their
    // overlap. A source of z [0, 7] and a destination of z [0, 3] move z [0, 3]; an empty
    // destination moves nothing and the tile gets no instruction.
    const TensorLayout shared = model::TensorBoxIntersect(s.slice(), d.slice());
    if (shared.box.empty()) continue;
    s.SetSlice(shared);
    d.SetSlice(shared);
    // Compared after both slices are narrowed to the overlap, so slices that merely differ in
    // extent do not force a copy. Leaving here also passes over the hook and the fill of the rest.
    if (model::SameLayout(s, d)) continue;  // already in place

    // The callbacks are asked again because `tile` and `record` can be different entries of the
    // grid, with different buffers.
    MemoryBuffer s2 = source(tile);
    MemoryBuffer d2 = destination(tile);
    const TensorLayout moved =
        model::TensorBoxIntersect(s2.slice(), d2.slice());
    // The emptiness test above looked at the record's buffers, so it proves nothing about the
    // tile's. An empty overlap here is fatal rather than a DMA over an empty box.
    KORVEX_CHECK(!moved.box.empty());
    s2.SetSlice(moved);
    d2.SetSlice(moved);
    InstructionProto instruction;
    KORVEX_RETURN_IF_ERROR(FillCopy(PlainNest(s2), PlainNest(d2), pattern,
                                    sync(tile), {}, instruction));
    // The hook gets the finished copy, name included, before the id is set and before the list
    // takes the instruction. Its error ends the whole call ahead of Finalize.
    KORVEX_RETURN_IF_ERROR(hook(tile, instruction));
    emit::SetInstructionId(kDmaInstructionId, instruction);
    instruction_list().Add(kCopyStage, position, {&kNoBank, 1}, instruction);
    // Takes the narrowed d2, so the fill begins where the moved part ends, and the full fill value
    // rather than `pattern`, which is empty for the long values this step serves.
    KORVEX_RETURN_IF_ERROR(AddFillOfTheRest(position, d2, fill_value));
  }
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return absl::OkStatus();
}

absl::Status NarrowToNarrowCodeGeneratorV2::BroadcastCopy(
    const std::string& name, bool z_broadcast, const LayerTileInfo& tiles,
    const TileBufferCallback& source, const TileBufferCallback& destination,
    int32_t input_producer_attribute, int32_t output_producer_attribute,
    const std::vector<emit::SyncFlagAccess>& input_conditions,
    const std::vector<emit::SyncFlagAccess>& output_conditions,
    std::vector<InstructionProto>& program) {
  (void)name;
  // Whether z is broadcast follows from the two z extents.
  (void)z_broadcast;
  Required(source);
  Required(destination);
  for (const TileCoord& position : partition_tiles()) {
    const TileInfo& tile = tiles.rows[position.first][position.second];
    const MemoryBuffer s = source(tile);
    if (SliceEmpty(s)) continue;
    const MemoryBuffer d = destination(tile);
    if (SliceEmpty(d)) continue;
    const bool same_z =
        model::Extent(s.slice().box.z) == model::Extent(d.slice().box.z);
    // With equal z extents one step is a whole z run in bytes: eight elements of four bytes give
    // 32. Otherwise a step is one byte, so that the z loop can repeat it.
    const int32_t step =
        same_z ? static_cast<int32_t>(d.element_bytes *
                                      model::Extent(d.slice().box.z))
               : 1;
    // The input nest is built against the destination as well, since the destination's extents say
    // how often the source is read again. The output nest walks its own slice plainly.
    LoopNest input;
    tiles::InitForBuffer(input, s);
    tiles::AddBroadcastLoops(input, s, d, step, /*z_once=*/!same_z,
                             /*z_by_steps=*/false);
    // Each side has its own attribute, and both nests must have their sync points placed before
    // the instruction is made from them.
    MoveSyncPoint(input, input_producer_attribute);
    LoopNest output = PlainNest(d);
    MoveSyncPoint(output, output_producer_attribute);
    KORVEX_RETURN_IF_ERROR(AddStagedCopy(position, input, output, {},
                                         input_conditions, output_conditions));
  }
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return absl::OkStatus();
}

absl::Status NarrowToNarrowCodeGeneratorV2::Gather(
    const std::string& name, const LayerTileInfo& tiles,
    const PositionBufferCallback& table, const PositionBufferCallback& indices,
    const PositionBufferCallback& output, int32_t axis, int32_t register_a,
    int32_t register_b, int32_t register_c,
    std::vector<InstructionProto>& program) {
  Required(table);
  Required(indices);
  Required(output);
  // Tested ahead of the tile check, so a request that breaks both rules is refused for its axis.
  if (axis != 0) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       "Currently, gather is implemented only for axis 0.");
  }
  for (const TileCoord& position : partition_tiles()) {
    const TileInfo& tile = tiles.rows[position.first][position.second];
    // Reads the output buffer of the tile's record, not the `output` callback. Both coordinates
    // must be above zero to be refused: tiles (0, 3) and (2, 0) pass, (1, 1) does not.
    if (!SliceEmpty(tile.output_buffer) && tile.y > 0 && tile.x > 0) {
      return LayerStatus(
          absl::StatusCode::kUnimplemented, name,
          "Currently, parallel version of gather is not implemented");
    }
  }
  struct Operands {
    TileCoord position;
    MemoryBuffer table;
    MemoryBuffer indices;
    MemoryBuffer output;
  };
  // The buffers are fetched once and kept, so the register loads and the indexed loads below cover
  // the same tiles with the same operands. A tile with any empty operand is in neither.
  std::vector<Operands> gathering;
  for (const TileCoord& position : partition_tiles()) {
    Operands operands{position, table(position), indices(position),
                      output(position)};
    if (SliceEmpty(operands.table) || SliceEmpty(operands.indices) ||
        SliceEmpty(operands.output)) {
      continue;
    }
    gathering.push_back(std::move(operands));
  }

  const bool count_past_end = config().features().flag_44();
  for (const Operands& o : gathering) {
    const int32_t row_width = o.table.row_width;
    // The register holds the table's address in rows, so the division must leave no remainder. The
    // width is tested first because the modulo by zero would be undefined.
    KORVEX_CHECK(row_width > 0 && o.table.address() % row_width == 0);
    // Eight index bytes, a table at address 1024 with rows of 4 and six output elements load 8,
    // 256 and 6, or 7 in place of 6 when `count_past_end` is set. The order matches `stages`
    // below.
    const std::pair<int32_t, int32_t> loads[] = {
        {register_a, o.indices.RequiredBytes()},
        {register_b, o.table.address() / row_width},
        {register_c, static_cast<int32_t>(model::Volume(o.output.slice().box)) +
                         (count_past_end ? 1 : 0)}};
    const int32_t stages[] = {kIndexBytesStage, kTableRowStage,
                              kElementCountStage};
    for (int i = 0; i < 3; ++i) {
      InstructionProto load;
      KORVEX_RETURN_IF_ERROR(instruction_emitter().LoadTileRegister(
          "", loads[i].first, loads[i].second, load));
      emit::SetInstructionId(kDmaInstructionId, load);
      // One stage per register keeps like loads of different tiles together, so tiles that load
      // the same values can share an instruction.
      instruction_list().Add(stages[i], o.position, {}, load);
    }
  }
  // The loads must be in the program before the wait is appended to it, and the indexed loads read
  // these registers, so they go into a second round of the list after the wait.
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  KORVEX_RETURN_IF_ERROR(WaitSyncFlags(name, nullptr, 0, 0, 0, program));

  for (const Operands& o : gathering) {
    const int32_t e = TypedArrayElementSize(o.output.data_type);
    const int32_t z =
        static_cast<int32_t>(model::Extent(o.output.slice().box.z));
    // Both nests take the element size and z extent of the output, so they divide the work alike
    // although the buffers differ.
    LoopNest index_nest;
    tiles::InitForBuffer(index_nest, o.indices);
    tiles::AddBatchLoopsForGather(index_nest, o.indices, e, z, 14, 14);
    LoopNest output_nest;
    tiles::InitForBuffer(output_nest, o.output);
    tiles::AddBatchLoopsForGather(output_nest, o.output, e, z, 15, 0);
    InstructionProto load;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().IndexedLoad(
        "", index_nest, output_nest, register_a, register_b, register_c, load));
    emit::SetInstructionId(kDmaInstructionId, load);
    instruction_list().Add(kCopyStage, o.position, {&kNoBank, 1}, load);
  }
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return absl::OkStatus();
}

absl::Status NarrowToNarrowCodeGeneratorV2::FillCopy(
    const LoopNest& input, const LoopNest& output,
    absl::Span<const uint8_t> fill,
    const std::vector<emit::SyncFlagAccess>& reads,
    const std::vector<emit::SyncFlagAccess>& writes,
    InstructionProto& instruction) const {
  KORVEX_CHECK(fill.size() <= 2);
  // One byte repeats; two bytes form a 16-bit pattern, low byte first.
  const uint16_t pattern =
      fill.empty()       ? 0
      : fill.size() == 1 ? fill[0]
                         : static_cast<uint16_t>(fill[0] | (fill[1] << 8));
  // The size goes along with the pattern because a pattern of 0 is ambiguous: a fill byte of 0 and
  // no fill value at all both give it. The bytes 0x34, 0x12 give 0x1234.
  return instruction_emitter().NarrowToNarrow(
      "", input, output, instruction, pattern,
      static_cast<int32_t>(fill.size()), reads, writes);
}

absl::Status NarrowToNarrowCodeGeneratorV2::AddStagedCopy(
    const TileCoord& position, const LoopNest& input, const LoopNest& output,
    absl::Span<const uint8_t> fill,
    const std::vector<emit::SyncFlagAccess>& reads,
    const std::vector<emit::SyncFlagAccess>& writes) {
  InstructionProto instruction;
  // A failure returns before Add, so the list never holds a half-made copy.
  KORVEX_RETURN_IF_ERROR(
      FillCopy(input, output, fill, reads, writes, instruction));
  emit::SetInstructionId(kDmaInstructionId, instruction);
  instruction_list().Add(kCopyStage, position, {&kNoBank, 1}, instruction);
  return absl::OkStatus();
}

absl::Status NarrowToNarrowCodeGeneratorV2::AddFillOfTheRest(
    const TileCoord& position, const MemoryBuffer& buffer,
    absl::Span<const uint8_t> fill_value) {
  // One or two bytes are already the DMA's pattern. Four bytes for four-byte elements with z [0,
  // 3] of 8 in the slice go on to the mesh instruction; the same value with all 8 in the slice, or
  // three bytes for one-byte elements, add nothing.
  if (fill_value.size() < 3 ||
      static_cast<int32_t>(fill_value.size()) != buffer.element_bytes ||
      model::Extent(buffer.slice().box.z) >=
          model::Extent(buffer.allocated().box.z)) {
    return absl::OkStatus();
  }
  LoopNest nest;
  tiles::InitNestByRow(nest, buffer);
  tiles::AddBatchLoopsForSlice(nest, buffer);
  InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(instruction_emitter().ForwardOrMesh(
      "", /*direction=*/0, nest, instruction, fill_value, {}));
  // The later stage puts the fill behind the tile's copy in the program. Unlike the copies, it is
  // added without setting an id.
  instruction_list().Add(kAfterCopyStage, position, {&kNoBank, 1}, instruction);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
