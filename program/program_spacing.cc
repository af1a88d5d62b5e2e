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
  const isa::InstructionProto nop = EmptyScalarBundle();
  for (std::vector<isa::InstructionProto>& program : programs) {
    // What goes after each point: NOPs, or a fence and the successors that
    // need it. The instructions are made in their final places.
    std::vector<isa::InsertionPoint> points;
    std::vector<std::optional<DummyFenceMasks>> fences;
    {
      const isa::InstructionFlowGraph graph(program);
      for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
        // A NOP producer is a scalar bundle, a fence follows a sync-flag
        // operation: at most one of them applies.
        const int32_t nops = NopsNeededAfter(load_rule, program, graph, i);
        if (nops > 0) {
          points.push_back({i, nops});
          fences.emplace_back();
          continue;
        }
        if (!fences_required) continue;
        std::optional<DummyFenceMasks> fence =
            DummyFenceMasksAfter(program, graph, i);
        if (!fence.has_value()) continue;
        points.push_back({i, 1});
        fences.push_back(std::move(fence));
      }
    }
    isa::InsertInstructionsAfter(
        points,
        [&](size_t point, int32_t, isa::InstructionProto& instruction) {
          if (fences[point].has_value()) {
            MakeDummyFence(empty_fence, *fences[point], instruction);
          } else {
            instruction = nop;
          }
        },
        program);
  }
}

}  // namespace korvex::program
