#ifndef KORVEX_PROGRAM_DEAD_SLOT_ELIMINATION_H_
#define KORVEX_PROGRAM_DEAD_SLOT_ELIMINATION_H_

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "isa/instruction.pb.h"
#include "tiles/program/instruction_liveness.h"

namespace korvex::program {

// Removes from one chunk's scalar bundles every slot whose only effect is a
// value nobody reads afterwards (an ALU, EUP or load result in a dead
// register, a descriptor-word store no later launch reads), and deletes the
// bundles that become empty, shortening the jumps and loops around them.
// Other stores are never removed. The given sets are what is live after the
// chunk (read at the start of the next one). Construction runs the pass.
class DeadSlotElimination {
 public:
  DeadSlotElimination(std::vector<isa::InstructionProto>* instructions,
                      std::set<int32_t> live_scalar,
                      std::set<int32_t> live_predicate,
                      std::set<int32_t> live_descriptor);

 private:
  // Clears the dead slots of instruction n; true when it changed anything,
  // `emptied` when the bundle lost its last slot (its kind is cleared).
  bool RemoveDeadSlots(int32_t n, const tiles::InstructionLiveness& liveness,
                       bool& emptied);
  void EraseInstruction(int32_t n);

  std::vector<isa::InstructionProto>* instructions_;
  std::set<int32_t> live_scalar_;
  std::set<int32_t> live_predicate_;
  std::set<int32_t> live_descriptor_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_DEAD_SLOT_ELIMINATION_H_
