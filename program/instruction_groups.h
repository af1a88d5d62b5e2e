#ifndef KORVEX_PROGRAM_INSTRUCTION_GROUPS_H_
#define KORVEX_PROGRAM_INSTRUCTION_GROUPS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "emit/code_generator.h"
#include "isa/instruction.pb.h"

// Instructions that belong together share an instruction id and are
// collected in one group per id, each entry meant for one tile. Flushing
// files the groups into the generator's per-tile instruction list and
// merges the lists into a program. With per-tile base registers, the copies
// of one instruction on different tiles are first made identical: each
// traversal base that differs between the copies moves into a tile
// register, loaded just before the group, and the base itself becomes 0, so
// that the instruction list can share one instruction between the tiles.

namespace korvex::program {

// The tile an entry is meant for, and the bank it runs on when given.
struct GroupTag {
  tiles::TileCoord tile;
  std::optional<int32_t> bank;
};

struct GroupEntry {
  isa::InstructionProto instruction;
  GroupTag tag;
};

class InstructionGroups {
 public:
  // `base_registers`: the chip has per-tile base registers and the
  // generator's options leave them on.
  InstructionGroups(emit::CodeGenerator* generator, bool base_registers);

  // Appends a copy to group `id` (never negative), growing the groups.
  void Add(int32_t id, const GroupTag& tag,
           const isa::InstructionProto& instruction);
  // The same, taking the instruction instead of copying it.
  void Add(int32_t id, const GroupTag& tag,
           isa::InstructionProto&& instruction);

  // Files the groups in order (each group's register loads first), then the
  // program gets the merged instructions and the groups are emptied. INTERNAL
  // "Cannot mix tensor ops and dma ops with the same instruction id" and the
  // emitter's statuses come back unchanged; groups filed before stay in the
  // list, unmerged.
  absl::Status EmitInstructionGroups(
      std::vector<isa::InstructionProto>& program);

  // Moves the differing bases of a group's equal instructions into tile
  // registers; the register loads are appended to `created`.
  absl::Status MergeInstructionGroup(std::vector<GroupEntry>& group,
                                     std::vector<GroupEntry>& created) const;

  const std::vector<std::vector<GroupEntry>>& groups() const { return groups_; }
  // Replicate the lists over their tile groups before merging (once).
  bool replicate = false;

 private:
  emit::CodeGenerator* generator_;
  bool base_registers_;
  std::vector<std::vector<GroupEntry>> groups_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_INSTRUCTION_GROUPS_H_
