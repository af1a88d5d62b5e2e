#include "isa/instruction_flow_graph.h"

#include "support/check.h"

namespace korvex::isa {
namespace {

bool IsUnconditionalJump(const InstructionProto& instruction) {
  return instruction.has_jump() && !instruction.jump().has_condition();
}

}  // namespace

InstructionFlowGraph::InstructionFlowGraph(
    const std::vector<InstructionProto>& program)
    : predecessors_(program.size()), successors_(program.size()) {
  const int32_t n = static_cast<int32_t>(program.size());
  for (int32_t i = 0; i < n; ++i) {
    const InstructionProto& instruction = program[i];
    if (i > 0 && !IsUnconditionalJump(program[i - 1])) {
      predecessors_[i].push_back(i - 1);
    }
    if (i + 1 < n && !IsUnconditionalJump(instruction)) {
      successors_[i].push_back(i + 1);
    }
    if (instruction.has_loop()) {
      const int32_t last = i + instruction.loop().body_length();
      KORVEX_CHECK(last >= 0 && last < n);
      // A loop closing the program has no first body instruction to return
      // to; such a program is malformed.
      KORVEX_CHECK(i + 1 < n);
      predecessors_[i + 1].push_back(last);
      successors_[last].push_back(i + 1);
    }
    if (instruction.has_jump()) {
      const JumpProto& jump = instruction.jump();
      KORVEX_CHECK(jump.relative() && jump.mode() == 0);
      const int32_t target = i + jump.target();
      KORVEX_CHECK(target >= 0 && target < n);
      successors_[i].push_back(target);
      predecessors_[target].push_back(i);
    }
  }
}

const std::vector<int32_t>& InstructionFlowGraph::Predecessors(
    int32_t index) const {
  KORVEX_CHECK(index >= 0 && index < size());
  return predecessors_[index];
}

std::vector<int32_t> InstructionFlowGraph::Successors(int32_t index) const {
  KORVEX_CHECK(index >= 0 && index < size());
  std::vector<int32_t> successors = successors_[index];
  if (index == size() - 1) successors.push_back(size());
  return successors;
}

}  // namespace korvex::isa
