#include "isa/instruction_flow_graph.h"

#include "isa/instruction_queries.h"
#include "isa/operand_visitors.h"
#include "support/check.h"

namespace korvex::isa {
namespace {

bool IsUnconditionalJump(const InstructionProto& instruction) {
  return instruction.has_jump() && !instruction.jump().has_condition();
}

// Groups (node, neighbour) edges by node, keeping their order within each
// node: begin[i] .. begin[i + 1] index the neighbours of node i.
void GroupEdges(int32_t n,
                const std::vector<std::pair<int32_t, int32_t>>& edges,
                std::vector<int32_t>& begin, std::vector<int32_t>& neighbours) {
  begin.assign(n + 1, 0);
  for (const auto& [node, neighbour] : edges) ++begin[node + 1];
  for (int32_t i = 0; i < n; ++i) begin[i + 1] += begin[i];
  neighbours.resize(edges.size());
  std::vector<int32_t> next(begin.begin(), begin.end() - 1);
  for (const auto& [node, neighbour] : edges)
    neighbours[next[node]++] = neighbour;
}

}  // namespace

InstructionFlowGraph::InstructionFlowGraph(
    const std::vector<InstructionProto>& program) {
  const int32_t n = static_cast<int32_t>(program.size());
  std::vector<std::pair<int32_t, int32_t>> predecessors;
  std::vector<std::pair<int32_t, int32_t>> successors;
  predecessors.reserve(n);
  successors.reserve(n);
  for (int32_t i = 0; i < n; ++i) {
    const InstructionProto& instruction = program[i];
    if (i > 0 && !IsUnconditionalJump(program[i - 1])) {
      predecessors.push_back({i, i - 1});
    }
    if (i + 1 < n && !IsUnconditionalJump(instruction)) {
      successors.push_back({i, i + 1});
    }
    if (instruction.has_loop()) {
      const int32_t last = i + instruction.loop().body_length();
      KORVEX_CHECK(last >= 0 && last < n);
      // A loop closing the program has no first body instruction to return
      // to; such a program is malformed.
      KORVEX_CHECK(i + 1 < n);
      predecessors.push_back({i + 1, last});
      successors.push_back({last, i + 1});
    }
    if (instruction.has_jump()) {
      const JumpProto& jump = instruction.jump();
      KORVEX_CHECK(jump.relative() && jump.mode() == 0);
      const int32_t target = i + jump.target();
      KORVEX_CHECK(target >= 0 && target < n);
      successors.push_back({i, target});
      predecessors.push_back({target, i});
    }
  }
  GroupEdges(n, predecessors, predecessor_begin_, predecessors_);
  GroupEdges(n, successors, successor_begin_, successors_);
}

absl::Span<const int32_t> InstructionFlowGraph::Predecessors(
    int32_t index) const {
  KORVEX_CHECK(index >= 0 && index < size());
  return absl::MakeConstSpan(
      predecessors_.data() + predecessor_begin_[index],
      predecessors_.data() + predecessor_begin_[index + 1]);
}

std::vector<int32_t> InstructionFlowGraph::Successors(int32_t index) const {
  const absl::Span<const int32_t> inside = SuccessorsInProgram(index);
  std::vector<int32_t> successors(inside.begin(), inside.end());
  if (index == size() - 1) successors.push_back(size());
  return successors;
}

absl::Span<const int32_t> InstructionFlowGraph::SuccessorsInProgram(
    int32_t index) const {
  KORVEX_CHECK(index >= 0 && index < size());
  return absl::MakeConstSpan(successors_.data() + successor_begin_[index],
                             successors_.data() + successor_begin_[index + 1]);
}

std::vector<std::unique_ptr<InstructionFlowGraph>> MakeInstructionFlowGraphs(
    absl::Span<const std::vector<InstructionProto>> programs) {
  std::vector<std::unique_ptr<InstructionFlowGraph>> graphs;
  graphs.reserve(programs.size());
  for (const std::vector<InstructionProto>& program : programs) {
    graphs.push_back(std::make_unique<InstructionFlowGraph>(program));
  }
  return graphs;
}

namespace {

size_t StateSize(const InstructionDataflow::State& state) {
  size_t size = 0;
  for (const auto& [word, stores] : state) size += stores.size();
  return size;
}

}  // namespace

InstructionDataflow::InstructionDataflow(
    const std::vector<InstructionProto>& program)
    : states_(program.size()) {
  const InstructionFlowGraph graph(program);
  const int32_t n = size();
  // A state only grows from pass to pass, apart from the word that an
  // unpredicated store defines, which is always the store alone; so a pass
  // that leaves every size unchanged has reached the fixed point. States
  // are updated in place: an earlier predecessor contributes at once.
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t i = 0; i < n; ++i) {
      State& state = states_[i];
      const size_t before = StateSize(state);
      for (int32_t predecessor : graph.Predecessors(i)) {
        if (predecessor == i) continue;
        for (const auto& [word, stores] : states_[predecessor]) {
          state[word].insert(stores.begin(), stores.end());
        }
      }
      MapInstructionKind30Index(
          [&](int32_t word) {
            absl::flat_hash_set<int32_t>& stores = state[word];
            if (!program[i].has_predicate()) stores.clear();
            stores.insert(i);
          },
          program[i]);
      if (StateSize(state) != before) changed = true;
    }
  }
}

const InstructionDataflow::State& InstructionDataflow::After(
    int32_t index) const {
  KORVEX_CHECK(index >= 0 && index < size());
  return states_[index];
}

const InstructionDataflow::State& InstructionDataflow::EndState() const {
  return states_.empty() ? empty_ : states_.back();
}

}  // namespace korvex::isa
