#include "program/program_spacing.h"

#include <optional>
#include <utility>

#include "isa/instruction_flow_graph.h"
#include "isa/instruction_list_fixups.h"
#include "program/dummy_fence_insertion.h"
#include "program/empty_bundle.h"
#include "program/nop_insertion.h"

namespace korvex::program {

void InsertNopsAndDummyFences(
    bool load_rule, bool fences_required,
    const isa::InstructionProto& empty_fence,
    absl::Span<std::vector<isa::InstructionProto>> programs) {
  for (std::vector<isa::InstructionProto>& program : programs) {
    std::vector<isa::Insertion> insertions;
    {
      const isa::InstructionFlowGraph graph(program);
      for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
        // A NOP producer is a scalar bundle, a fence follows a sync-flag
        // operation: at most one of them applies.
        const int32_t nops = NopsNeededAfter(load_rule, program, graph, i);
        if (nops > 0) {
          insertions.push_back({i, std::vector<isa::InstructionProto>(
                                       nops, EmptyScalarBundle())});
          continue;
        }
        if (!fences_required) continue;
        std::optional<isa::InstructionProto> fence =
            DummyFenceAfter(empty_fence, program, graph, i);
        if (fence.has_value()) insertions.push_back({i, {std::move(*fence)}});
      }
    }
    isa::InsertInstructionsAfter(std::move(insertions), program);
  }
}

}  // namespace korvex::program
