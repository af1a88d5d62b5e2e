#include "program/program_spacing.h"

#include <optional>
#include <utility>

#include "isa/instruction_list_fixups.h"
#include "isa/program_successors.h"
#include "program/dummy_fence_insertion.h"
#include "program/empty_bundle.h"
#include "program/nop_insertion.h"

namespace korvex::program {
namespace {

// How many instructions ahead the decisions ask for the slots they read.
constexpr int32_t kReadAhead = 8;

}  // namespace

void InsertNopsAndDummyFences(
    bool load_rule, bool fences_required,
    const isa::InstructionProto& empty_fence,
    absl::Span<std::vector<isa::InstructionProto>> programs) {
  for (std::vector<isa::InstructionProto>& program : programs) {
    // What goes after each point: NOPs, or a fence and the successors that
    // need it. The instructions are made in their final places.
    std::vector<isa::InsertionPoint> points;
    // Per point, its fence in `fences`, or -1 for NOPs.
    std::vector<int32_t> fence_of_point;
    std::vector<DummyFenceMasks> fences;
    // The successors are read from the program's branches as the walk
    // reaches them; only producers and sync-flag operations ask.
    const isa::ProgramSuccessors successors(program);
    auto decide = [&] {
      points.clear();
      fence_of_point.clear();
      fences.clear();
      const int32_t n = static_cast<int32_t>(program.size());
      for (int32_t i = 0; i < n; ++i) {
        // The walk reads each bundle's slots: ask for them ahead, as they
        // lie apart from the instructions.
        if (i + kReadAhead < n && program[i + kReadAhead].has_scalar_bundle()) {
          __builtin_prefetch(&program[i + kReadAhead].scalar_bundle());
        }
        // A NOP producer is a scalar bundle, a fence follows a sync-flag
        // operation: at most one of them applies.
        const isa::InstructionProto& instruction = program[i];
        if (instruction.has_scalar_bundle()) {
          const int32_t nops =
              NopsNeededAfter(load_rule, program, successors, i);
          if (nops > 0) {
            points.push_back({i, nops});
            fence_of_point.push_back(-1);
          }
          continue;
        }
        if (!fences_required || !instruction.has_sync_flag_operation()) {
          continue;
        }
        std::optional<DummyFenceMasks> fence =
            DummyFenceMasksAfter(program, successors, i);
        if (!fence.has_value()) continue;
        points.push_back({i, 1});
        fence_of_point.push_back(static_cast<int32_t>(fences.size()));
        fences.push_back(std::move(*fence));
      }
    };
    decide();
    // A loop whose body ends before it can add an edge the walk has passed.
    if (!successors.Finish()) decide();
    isa::InsertInstructionsAfter(
        points,
        [&](size_t point, int32_t, isa::InstructionProto& instruction) {
          if (fence_of_point[point] >= 0) {
            MakeDummyFence(empty_fence, fences[fence_of_point[point]],
                           instruction);
          } else {
            // The instruction is empty: made like the NOP, not copied.
            MakeEmptyScalarBundle(instruction);
          }
        },
        program);
  }
}

}  // namespace korvex::program
