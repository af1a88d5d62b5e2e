/*
 * Reorders an instruction list in place by running an ordered set of predicates over it, one full
 * pass per predicate. The two entry points only supply the predicates and the shared helper does
 * the moving, so an instruction that matches several predicates joins the group of the earliest
 * one.
 */
#include "program/io_instruction_grouping.h"

#include <functional>
#include <utility>

#include "absl/strings/match.h"
#include "support/check.h"

namespace korvex::program {
namespace {

using Predicate = std::function<bool(const isa::InstructionProto&)>;

// Moves the instructions each predicate accepts, in predicate order and
// list order within; all must be taken.
void Group(const std::vector<Predicate>& predicates,
           std::vector<isa::InstructionProto>& list) {
  std::vector<isa::InstructionProto> grouped;
  grouped.reserve(list.size());
  std::vector<bool> taken(list.size(), false);
  for (const Predicate& accepts : predicates) {
    for (size_t i = 0; i < list.size(); ++i) {
      // The taken test must come first, since the predicate would otherwise inspect a message that
      // has been moved from.
      if (taken[i] || !accepts(list[i])) continue;
      taken[i] = true;
      grouped.push_back(std::move(list[i]));
    }
  }
  // An instruction that no predicate accepted would be lost in the swap below; an empty list
  // passes.
  KORVEX_CHECK(grouped.size() == list.size());
  list.swap(grouped);
}

Predicate DmaOfType(int32_t type) {
  return [type](const isa::InstructionProto& instruction) {
    // The has_dma test keeps an instruction without a DMA from matching through the field's
    // default opcode.
    return instruction.has_dma() && instruction.dma().dma_opcode() == type;
  };
}

bool IsBumpUp(const isa::InstructionProto& instruction) {
  return absl::EndsWith(instruction.name(), "bump_up");
}

}  // namespace

void GroupInputLayerInstructions(std::vector<isa::InstructionProto>& list) {
  Group(
      {[](const isa::InstructionProto& i) {
         // Bump-ups are refused here and, if no other kind is set, fall to the final catch-all.
         return i.has_sync_flag_operation() && !IsBumpUp(i);
       },
       [](const isa::InstructionProto& i) { return i.has_sync_watcher(); },
       [](const isa::InstructionProto& i) { return i.has_tensor_operation(); },
       DmaOfType(5), DmaOfType(2),
       [](const isa::InstructionProto& i) { return i.has_infeed(); },
       [](const isa::InstructionProto&) { return true; }},
      list);
}

void GroupOutputLayerInstructions(std::vector<isa::InstructionProto>& list) {
  Group({DmaOfType(4), DmaOfType(1),
         [](const isa::InstructionProto& i) { return i.has_outfeed(); }},
        list);
}

}  // namespace korvex::program
