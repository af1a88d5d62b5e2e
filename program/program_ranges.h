#ifndef KORVEX_PROGRAM_PROGRAM_RANGES_H_
#define KORVEX_PROGRAM_PROGRAM_RANGES_H_

#include <memory>
#include <vector>

#include "absl/functional/function_ref.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "program/program_location.h"

// Questions about a stretch of a program, from one location to another with
// both ends included, that the passes moving or merging DMA launches and
// sync watchers ask before they change anything.

namespace korvex::program {

using FlowGraphs = std::vector<std::unique_ptr<isa::InstructionFlowGraph>>;

// Whether control can enter or leave the stretch other than through its
// ends: some instruction before `to` has a flow successor at or before
// `from` (in from's chunk) or after `to` (in to's chunk), or some
// instruction after `from` has a predecessor at or after `to` (in to's
// chunk) or before `from` (in from's chunk). Edges of the chunks strictly
// between the two are not looked at.
bool ControlFlowCrossesRange(ConstChunkSpan chunks, const FlowGraphs& graphs,
                             const ProgramLocation& from,
                             const ProgramLocation& to);

// Whether some global sync token in the stretch satisfies `predicate`.
bool AnyGlobalSyncTokenInRange(
    ConstChunkSpan chunks, const ProgramLocation& from,
    const ProgramLocation& to,
    absl::FunctionRef<bool(const isa::GlobalSyncTokenProto&)> predicate);

// A global sync token whose group list has a fifth entry, and it is set:
// DMA launches of the host-facing kinds may not move across it.
bool TokenSetsGroupBitFour(const isa::GlobalSyncTokenProto& token);

// A sync-flag operation that waits on pipelines 1 and 2 (its pipeline mask
// has more than two entries, entries 1 and 2 set) on every tile it names (no
// tile enable list, or every entry set).
bool IsFullSyncFlagOperation(const isa::InstructionProto& instruction);

// Whether `predicate` holds at some full sync-flag operation of the stretch.
bool AnyFullSyncFlagOperationInRange(
    ConstChunkSpan chunks, const ProgramLocation& from,
    const ProgramLocation& to,
    absl::FunctionRef<bool(const ProgramLocation&)> predicate);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_PROGRAM_RANGES_H_
