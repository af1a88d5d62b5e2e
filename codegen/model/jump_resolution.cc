/*
 * Turns labelled jumps into relative instruction offsets, merges the programs that those jumps
 * connect, and assigns registers program by program. ResolveJumpTargets has to run before
 * MergeJumpRangePrograms: it records the program edges that decide the groups, and the merge then
 * clears the labels, targets and edges.
 */
#include "codegen/model/jump_resolution.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "codegen/core/program_merging.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/logging.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::codegen {
namespace {

// `number` is the jump's position counted across all programs. `instruction` points into a
// program, so the programs must not grow or move while jumps are pending.
struct PendingJump {
  isa::InstructionProto* instruction = nullptr;
  int64_t number = 0;
  int32_t target_program = 0;
};

// The layers of each merged group of programs, joined by ", ".
void MergeProgramLayers(const std::vector<int32_t>& starts,
                        std::vector<std::string>& layers) {
  // With starts {0, 2} the layers a, b, c become "a, b" and "c".
  const size_t count = layers.size();
  std::vector<std::string> merged;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t first = starts[i];
    const size_t stop = i + 1 < starts.size() ? starts[i + 1] : count;
    std::string names;
    for (size_t p = first; p < stop && p < count; ++p) {
      // Skips empty names and a repeat of the name added last: a, a, b gives "a, b", but a, b, a
      // keeps all three.
      if (layers[p].empty() || layers[p] == names ||
          absl::EndsWith(names, ", " + layers[p])) {
        continue;
      }
      absl::StrAppend(&names, names.empty() ? "" : ", ", layers[p]);
    }
    merged.push_back(std::move(names));
  }
  layers = std::move(merged);
}

}  // namespace

absl::Status ResolveJumpTargets(ModelCodeGenerator& context) {
  std::map<std::string, int32_t>& labels = context.labels();
  const std::map<std::string, const Layer*>& targets = context.jump_targets();
  if (labels.empty() && targets.empty()) return absl::OkStatus();
  for (const auto& [name, layer] : targets) {
    const auto program = context.layer_programs().find(layer);
    if (program == context.layer_programs().end()) {
      Fatal(absl::StrCat("Jump target ", layer->name(), " has no program"));
    }
    // Overwrites an entry of the same name; labels set earlier under other names stay and are
    // resolved as well.
    labels[name] = program->second;
  }

  std::vector<Program>& programs = context.programs();
  const int32_t count = static_cast<int32_t>(programs.size());
  std::vector<int64_t> first_number(count + 1, 0);
  std::vector<PendingJump> jumps;
  int64_t number = 0;
  for (int32_t p = 0; p < count; ++p) {
    first_number[p] = number;
    for (isa::InstructionProto& instruction : programs[p]) {
      if (instruction.has_jump()) {
        const auto label = labels.find(instruction.name());
        if (label != labels.end()) {
          jumps.push_back({&instruction, number, label->second});
          // Only jumps to layers add an edge for the merge; a jump to a plain label is resolved
          // without one.
          const auto target = targets.find(instruction.name());
          if (target != targets.end()) {
            context.loop_program_edges()[p].insert(label->second);
          }
        }
      }
      ++number;
    }
  }
  first_number[count] = number;

  // A second pass, because the number of a forward target is known only once all programs are
  // counted.
  for (const PendingJump& jump : jumps) {
    // An empty program has no instruction to land on, so the jump goes to the next one that has.
    int32_t target = jump.target_program;
    while (target < count && programs[target].empty()) ++target;
    if (target >= count) return CompilerInternalError();
    isa::JumpProto& proto = *jump.instruction->mutable_jump();
    // Jump 5 to a program starting at 12 gets 7; to one starting at 2 it gets -3.
    proto.set_target(static_cast<int32_t>(first_number[target] - jump.number));
    KORVEX_VLOG(3) << "Resolved jump " << jump.instruction->name() << " to "
                   << proto.target();
  }
  return absl::OkStatus();
}

void MergeJumpRangePrograms(ModelCodeGenerator& context) {
  std::vector<Program>& programs = context.programs();
  if (!programs.empty()) {
    const std::vector<int32_t> starts = LoopProgramGroupStarts(
        static_cast<int32_t>(programs.size()), context.loop_program_edges());
    // Names can be grouped only with exactly one per program; otherwise they are dropped. The
    // sizes are compared before the merge changes the program count.
    if (context.program_layers().size() == programs.size()) {
      MergeProgramLayers(starts, context.program_layers());
    } else {
      context.program_layers().clear();
    }
    MergeProgramGroups(starts, &programs);
  }
  // These refer to programs by their index before the merge, so they are cleared even when there
  // was nothing to merge.
  context.labels().clear();
  context.jump_targets().clear();
  context.loop_program_edges().clear();
  context.layer_programs().clear();
  context.open_loop() = -1;
}

void AllocateProgramRegisters(ModelCodeGenerator& context) {
  std::vector<Program>& programs = context.programs();
  const std::vector<std::unique_ptr<tiles::InstructionLiveness>> liveness =
      tiles::ComputeInstructionLiveness(programs);
  // Runs from the last program to the first, with liveness computed for all of them beforehand.
  for (size_t p = programs.size(); p-- > 0;) {
    context.register_allocator().AssignRegisters(*liveness[p], programs[p]);
  }
}

}  // namespace korvex::codegen
