#include "isa/program_successors.h"

#include "support/check.h"

namespace korvex::isa {

ProgramSuccessors::ProgramSuccessors(
    const std::vector<InstructionProto>& program)
    : program_(&program), loop_end_(program.size(), 0) {}

void ProgramSuccessors::ReadThrough(int32_t index) const {
  const std::vector<InstructionProto>& program = *program_;
  const int32_t n = static_cast<int32_t>(program.size());
  for (; read_ <= index && read_ < n; ++read_) {
    const int32_t i = read_;
    const InstructionProto& instruction = program[i];
    if (instruction.has_loop()) {
      const int32_t last = i + instruction.loop().body_length();
      KORVEX_CHECK(last >= 0 && last < n);
      // A loop closing the program has no first body instruction to return
      // to; such a program is malformed.
      KORVEX_CHECK(i + 1 < n);
      if (last < i && last <= highest_asked_) missed_ = true;
      loop_end_[last] = 1;
      loops_ending_at_[last].push_back(i);
    } else if (instruction.has_jump()) {
      const JumpProto& jump = instruction.jump();
      KORVEX_CHECK(jump.relative() && jump.mode() == 0);
      const int32_t target = i + jump.target();
      KORVEX_CHECK(target >= 0 && target < n);
    }
  }
}

ProgramSuccessors::List ProgramSuccessors::SuccessorsInProgram(
    int32_t index) const {
  const std::vector<InstructionProto>& program = *program_;
  const int32_t n = static_cast<int32_t>(program.size());
  KORVEX_CHECK(index >= 0 && index < n);
  ReadThrough(index);
  if (index > highest_asked_) highest_asked_ = index;
  List successors;
  const InstructionProto& instruction = program[index];
  const bool jumps_away =
      instruction.has_jump() && !instruction.jump().has_condition();
  const bool falls_through = index + 1 < n && !jumps_away;
  if (loop_end_[index] == 0) {
    if (falls_through) successors.push_back(index + 1);
    if (instruction.has_jump()) {
      successors.push_back(index + instruction.jump().target());
    }
    return successors;
  }
  // The flow graph finds the edges walking the instructions in order: the
  // back edges of loops placed before this instruction, then its own
  // fall-through and branch, then the back edges of later loops.
  const absl::InlinedVector<int32_t, 1>& loops =
      loops_ending_at_.find(index)->second;
  auto loop = loops.begin();
  for (; loop != loops.end() && *loop < index; ++loop) {
    successors.push_back(*loop + 1);
  }
  if (falls_through) successors.push_back(index + 1);
  if (instruction.has_jump()) {
    successors.push_back(index + instruction.jump().target());
  }
  for (; loop != loops.end(); ++loop) successors.push_back(*loop + 1);
  return successors;
}

bool ProgramSuccessors::Finish() const {
  ReadThrough(static_cast<int32_t>(program_->size()) - 1);
  return !missed_;
}

}  // namespace korvex::isa
