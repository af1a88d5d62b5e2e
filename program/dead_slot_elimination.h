#ifndef KORVEX_PROGRAM_DEAD_SLOT_ELIMINATION_H_
#define KORVEX_PROGRAM_DEAD_SLOT_ELIMINATION_H_

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "absl/functional/function_ref.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "program/resource_kind.h"

namespace korvex::program {

// Clears the slots of a scalar bundle whose results are not live after it
// (`live_after(kind, value)`): ALU, EUP and load results, and descriptor-word
// stores; other stores stay. Returns whether it changed the instruction;
// `emptied` when the bundle lost its last slot, in which case the
// instruction is left without a kind.
bool RemoveDeadSlots(isa::InstructionProto& instruction,
                     absl::FunctionRef<bool(int, int32_t)> live_after,
                     bool& emptied);

// Removes from one chunk's scalar bundles every slot whose only effect is a
// value nobody reads afterwards, and deletes the bundles that become empty,
// shortening the jumps and loops around them. The given sets are what is
// live after the chunk (read at the start of the next one). Construction
// runs the pass.
//
// The chunk is walked from its end, each decision seeing the liveness of
// the chunk as edited so far. Liveness only changes where an edit can
// reach: outside loops and backward jumps it is carried along the walk; the
// stretch of a loop (overlapping backward spans) is solved again only after
// an edit inside it or after it. Emptied bundles stay in place, passing
// liveness through, until all are removed at the end. An emptied bundle that is
// the whole of a loop's body, or a jump's target at the chunk's end, stays as
// an empty bundle: removing it would leave a loop without a body or a jump
// beyond the chunk.
class DeadSlotElimination {
 public:
  DeadSlotElimination(std::vector<isa::InstructionProto>* instructions,
                      std::set<int32_t> live_scalar,
                      std::set<int32_t> live_predicate,
                      std::set<int32_t> live_descriptor);

 private:
  using LiveSets = std::array<std::set<int32_t>, kResourceKinds>;
  // A stretch of overlapping backward spans. Its live sets depend on its
  // own instructions and on what is live where it exits (after it); they
  // are solved again when an edit at or after its first instruction came
  // since the last solution.
  struct Region {
    int32_t first = 0;
    int32_t last = 0;
    size_t edits_seen = 0;
  };

  void FindRegions(const isa::InstructionFlowGraph& graph);
  // What is live on entry to instruction p, from what is live after it.
  LiveSets Transfer(int32_t p, const isa::InstructionFlowGraph& graph);
  void Clean(int32_t p, const isa::InstructionFlowGraph& graph);
  void SolveRegion(Region& region, const isa::InstructionFlowGraph& graph);
  // Takes back the emptied bundles whose removal would leave a loop without
  // a body or a jump without an instruction to land on; they stay as empty
  // bundles.
  void KeepBranchTargets(std::vector<int32_t>& emptied);

  std::vector<isa::InstructionProto>* instructions_;
  // live_in_[p]: live on entry to instruction p; entry size() is the end.
  std::vector<LiveSets> live_in_;
  std::vector<Region> regions_;
  std::vector<int32_t> region_of_;
  // The positions of the edits so far; the walk makes them decrease.
  std::vector<int32_t> edits_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_DEAD_SLOT_ELIMINATION_H_
