#include "codegen/model/jump_resolution.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/program_merging.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/logging.h"
#include "tiles/program/instruction_liveness.h"

namespace korvex::codegen {
namespace {

struct PendingJump {
  isa::InstructionProto* instruction = nullptr;
  int64_t number = 0;
  int32_t target_program = 0;
};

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

  for (const PendingJump& jump : jumps) {
    int32_t target = jump.target_program;
    while (target < count && programs[target].empty()) ++target;
    if (target >= count) return CompilerInternalError();
    isa::JumpProto& proto = *jump.instruction->mutable_jump();
    proto.set_target(static_cast<int32_t>(first_number[target] - jump.number));
    KORVEX_VLOG(3) << "Resolved jump " << jump.instruction->name() << " to "
                   << proto.target();
  }
  return absl::OkStatus();
}

void MergeJumpRangePrograms(ModelCodeGenerator& context) {
  std::vector<Program>& programs = context.programs();
  if (!programs.empty()) {
    MergeProgramGroups(
        LoopProgramGroupStarts(static_cast<int32_t>(programs.size()),
                               context.loop_program_edges()),
        &programs);
  }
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
  for (size_t p = programs.size(); p-- > 0;) {
    context.register_allocator().AssignRegisters(*liveness[p], programs[p]);
  }
}

}  // namespace korvex::codegen
