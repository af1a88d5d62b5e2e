/*
 * Builds one ring transfer for each partition tile that holds data and counts the sync-flag
 * increments it will cause. A tile's buffer becomes a loop nest over rows, the emitter turns the
 * nest into an instruction, and the generator's list collects it. Replication and merging wait
 * until all tiles have been filed.
 */
#include "program/forward_transfers.h"

#include "loops/builders/split_builders.h"
#include "loops/nests/loop_nest.h"
#include "support/check.h"

namespace korvex::program {
namespace {

// The nest's sync-produce kind marks where the transfer signals.
constexpr int kSyncProduceKind = 10;

// Both ends are inclusive: {0, 0} holds one element, and only a last below its first is empty.
bool Empty(const model::Interval& interval) {
  return interval.last < interval.first;
}

// The loop at a loop-nest position, or the nest itself when no loop marks
// it.
int PositionIndex(const tiles::LoopNest& nest, int position) {
  if (position == tiles::kInnermostLoopPosition ||
      position == tiles::kOutsideLoopPosition) {
    return nest.FindLoopWithAttribute(position);
  }
  // Ordinary positions are stored under attribute position + 2. Without such a loop the index is
  // one past the last loop.
  return nest.FindAttributeLoop(position + 2).value_or(nest.size());
}

}  // namespace

absl::StatusOr<tiles::SyncFlagDelta> EmitForwardTransfers(
    emit::CodeGenerator& generator, int32_t direction,
    absl::Span<const uint8_t> bytes, const TileBufferFunction& buffer_of,
    int32_t sync_position, std::vector<isa::InstructionProto>& program) {
  KORVEX_CHECK(buffer_of != nullptr);
  const int32_t flag = tiles::SyncKindForIndex(direction);
  tiles::SyncFlagDelta delta(generator.config());
  const int32_t bank = 0;
  for (const tiles::TileCoord& tile : generator.partition_tiles()) {
    const model::MemoryBuffer buffer = buffer_of(tile);
    const model::TensorBox& box = buffer.slice().box;
    if (Empty(box.z) || Empty(box.x) || Empty(box.y) || Empty(box.batch) ||
        Empty(box.thread)) {
      continue;
    }
    tiles::LoopNest nest;
    // Mesh DMAs address narrow memory by row.
    tiles::InitRowsFromBuffer(nest, buffer, 1);
    // Dropping any earlier mark means that, without a sync position, the nest signals nowhere and
    // the count stays 0.
    nest.ClearAttribute(kSyncProduceKind);
    int64_t increments = 0;
    if (sync_position != tiles::kInvalidLoopPosition) {
      const int index = PositionIndex(nest, sync_position);
      nest.MarkPosition(index, kSyncProduceKind);
      // Counted from the same index that was just marked, so count and signal agree: four rows
      // marked at the innermost loop give 4.
      increments = nest.IterationCount(index);
    }
    isa::InstructionProto instruction;
    absl::Status status = generator.instruction_emitter().ForwardOrMesh(
        "", direction, nest, instruction, bytes, {});
    if (!status.ok()) return status;
    generator.instruction_list().Add(0, tile, {&bank, 1}, instruction);
    delta.tile_counters().At(flag, tile.first, tile.second, 0) +=
        static_cast<int32_t>(increments);
  }
  generator.instruction_list().ReplicateToTiles();
  generator.instruction_list().Finalize(program);
  return delta;
}

}  // namespace korvex::program
