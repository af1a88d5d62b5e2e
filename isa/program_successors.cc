#include "isa/program_successors.h"

#include <algorithm>

#include "absl/base/attributes.h"
#include "support/check.h"

namespace korvex::isa {

ProgramSuccessors::ProgramSuccessors(
    const std::vector<InstructionProto>& program)
    : program_(&program),
      size_(static_cast<int32_t>(program.size())),
      loop_end_(program.size(), 0) {}

ProgramSuccessors::ProgramSuccessors(const ProgramRebuild& program)
    : rebuild_(&program), size_(program.size()), loop_end_(program.size(), 0) {}

// Inlined: the plain walk calls it for every instruction.
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void ProgramSuccessors::Read(
    int32_t i) const {
  const int32_t n = size_;
  const InstructionProto& instruction = At(i);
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

void ProgramSuccessors::ReadThrough(int32_t index) const {
  const int32_t end = std::min(index + 1, size_);
  if (rebuild_ != nullptr && read_ < rebuild_->moved()) {
    // Of the instructions already moved only the branches matter, and the
    // rebuild knows where they are.
    const int32_t moved_end = std::min(end, rebuild_->moved());
    const std::vector<int32_t>& branches = rebuild_->moved_branches();
    for (auto branch =
             std::lower_bound(branches.begin(), branches.end(), read_);
         branch != branches.end() && *branch < moved_end; ++branch) {
      Read(*branch);
    }
    read_ = std::max(read_, moved_end);
  }
  for (; read_ < end; ++read_) Read(read_);
}

ProgramSuccessors::List ProgramSuccessors::SuccessorsInProgram(
    int32_t index) const {
  const int32_t n = size_;
  KORVEX_CHECK(index >= 0 && index < n);
  ReadThrough(index);
  if (index > highest_asked_) highest_asked_ = index;
  List successors;
  const InstructionProto& instruction = At(index);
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
  ReadThrough(size_ - 1);
  return !missed_;
}

}  // namespace korvex::isa
