/*
 * Answers yes-or-no questions about a stretch of a program by handing AnyLocation a test for its
 * locations. One test looks at flow edges; the other two first filter by kind of instruction and
 * then ask the caller's predicate.
 */
#include "program/program_ranges.h"

#include "support/check.h"

namespace korvex::program {

bool ControlFlowCrossesRange(ConstChunkSpan chunks, const FlowGraphs& graphs,
                             const ProgramLocation& from,
                             const ProgramLocation& to) {
  // The graphs are looked up by chunk index, so each chunk needs its own entry.
  KORVEX_CHECK(graphs.size() == chunks.size());
  return AnyLocation(chunks, from, to, [&](const ProgramLocation& location) {
    const isa::InstructionFlowGraph& graph = *graphs[location.chunk_index];
    const bool in_from_chunk = location.chunk_index == from.chunk_index;
    const bool in_to_chunk = location.chunk_index == to.chunk_index;
    if (location != to) {
      for (int32_t s : graph.SuccessorsInProgram(location.inst_index)) {
        // With `from` at 3 and `to` at 7 in one chunk, successors 4 to 7 stay inside; 8 leaves,
        // and 3 counts as crossing because it enters the start again.
        if ((in_from_chunk && s <= from.inst_index) ||
            (in_to_chunk && s > to.inst_index)) {
          return true;
        }
      }
    }
    if (location != from) {
      for (int32_t p : graph.Predecessors(location.inst_index)) {
        // The mirror case: for 3 to 7, predecessors 3 to 6 are inside, while 2 and 7 cross.
        if ((in_to_chunk && p >= to.inst_index) ||
            (in_from_chunk && p < from.inst_index)) {
          return true;
        }
      }
    }
    return false;
  });
}

bool AnyGlobalSyncTokenInRange(
    ConstChunkSpan chunks, const ProgramLocation& from,
    const ProgramLocation& to,
    absl::FunctionRef<bool(const isa::GlobalSyncTokenProto&)> predicate) {
  return AnyLocation(chunks, from, to, [&](const ProgramLocation& location) {
    const isa::InstructionProto& instruction = InstructionAt(chunks, location);
    // An unset token would read as a default one, so presence is tested before the predicate sees
    // it.
    return instruction.has_global_sync_token() &&
           predicate(instruction.global_sync_token());
  });
}

bool TokenSetsGroupBitFour(const isa::GlobalSyncTokenProto& token) {
  return token.mode_mask_size() >= 5 && token.mode_mask(4);
}

bool IsFullSyncFlagOperation(const isa::InstructionProto& instruction) {
  if (!instruction.has_sync_flag_operation()) return false;
  const isa::SyncFlagOperationProto& operation =
      instruction.sync_flag_operation();
  // The size is tested first, as entries 1 and 2 may be read only if they exist; entry 0 plays no
  // part.
  if (operation.pipeline_mask_size() <= 2 || !operation.pipeline_mask(1) ||
      !operation.pipeline_mask(2)) {
    return false;
  }
  for (bool enabled : instruction.tile_enables()) {
    if (!enabled) return false;
  }
  return true;
}

bool AnyFullSyncFlagOperationInRange(
    ConstChunkSpan chunks, const ProgramLocation& from,
    const ProgramLocation& to,
    absl::FunctionRef<bool(const ProgramLocation&)> predicate) {
  return AnyLocation(chunks, from, to, [&](const ProgramLocation& location) {
    return IsFullSyncFlagOperation(InstructionAt(chunks, location)) &&
           predicate(location);
  });
}

}  // namespace korvex::program
