#include "isa/instruction_flow_graph.h"

#include "isa/program_operands.h"
#include "isa/reaching_writes.h"
#include "support/check.h"

namespace korvex::isa {
namespace {

bool IsUnconditionalJump(const InstructionProto& instruction) {
  return instruction.has_jump() && !instruction.jump().has_condition();
}

}  // namespace

FlowGraphReader::FlowGraphReader(int32_t size)
    : size_(size), jumps_away_(size) {}

void FlowGraphReader::Read(int32_t i, const InstructionProto& instruction) {
  const int32_t n = size_;
  jumps_away_[i] = IsUnconditionalJump(instruction) ? 1 : 0;
  if (instruction.has_loop()) {
    const int32_t last = i + instruction.loop().body_length();
    KORVEX_CHECK(last >= 0 && last < n);
    // A loop closing the program has no first body instruction to return
    // to; such a program is malformed.
    KORVEX_CHECK(i + 1 < n);
    branches_.push_back({i, true, last});
  }
  if (instruction.has_jump()) {
    const JumpProto& jump = instruction.jump();
    KORVEX_CHECK(jump.relative() && jump.mode() == 0);
    const int32_t target = i + jump.target();
    KORVEX_CHECK(target >= 0 && target < n);
    branches_.push_back({i, false, target});
  }
}

InstructionFlowGraph::InstructionFlowGraph(
    const std::vector<InstructionProto>& program)
    : InstructionFlowGraph([&] {
        FlowGraphReader reader(static_cast<int32_t>(program.size()));
        for (size_t i = 0; i < program.size(); ++i) {
          reader.Read(static_cast<int32_t>(i), program[i]);
        }
        return reader;
      }()) {}

InstructionFlowGraph::InstructionFlowGraph(const FlowGraphReader& reader) {
  const int32_t n = reader.size_;
  const std::vector<uint8_t>& jumps_away = reader.jumps_away_;
  const std::vector<FlowGraphReader::Branch>& branches = reader.branches_;
  // Each node's edges keep the order in which a walk over the instructions
  // finds them: counted in one walk, placed in a second.
  predecessor_begin_.assign(n + 1, 0);
  successor_begin_.assign(n + 1, 0);
  auto walk = [&](auto&& predecessor, auto&& successor) {
    auto branch = branches.begin();
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && jumps_away[i - 1] == 0) predecessor(i, i - 1);
      if (i + 1 < n && jumps_away[i] == 0) successor(i, i + 1);
      for (; branch != branches.end() && branch->at == i; ++branch) {
        if (branch->loop) {
          predecessor(i + 1, branch->other);
          successor(branch->other, i + 1);
        } else {
          successor(i, branch->other);
          predecessor(branch->other, i);
        }
      }
    }
  };
  walk([&](int32_t node, int32_t) { ++predecessor_begin_[node + 1]; },
       [&](int32_t node, int32_t) { ++successor_begin_[node + 1]; });
  for (int32_t i = 0; i < n; ++i) {
    predecessor_begin_[i + 1] += predecessor_begin_[i];
    successor_begin_[i + 1] += successor_begin_[i];
  }
  predecessors_.resize(predecessor_begin_[n]);
  successors_.resize(successor_begin_[n]);
  std::vector<int32_t> next_predecessor(predecessor_begin_.begin(),
                                        predecessor_begin_.end() - 1);
  std::vector<int32_t> next_successor(successor_begin_.begin(),
                                      successor_begin_.end() - 1);
  walk([&](int32_t node,
           int32_t other) { predecessors_[next_predecessor[node]++] = other; },
       [&](int32_t node, int32_t other) {
         successors_[next_successor[node]++] = other;
       });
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

StraightRuns::StraightRuns(const InstructionFlowGraph& graph) {
  const int32_t n = graph.size();
  of_.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    bool continues = false;
    if (i > 0) {
      const absl::Span<const int32_t> predecessors = graph.Predecessors(i);
      const absl::Span<const int32_t> successors =
          graph.SuccessorsInProgram(i - 1);
      continues = predecessors.size() == 1 && predecessors[0] == i - 1 &&
                  successors.size() == 1 && successors[0] == i;
    }
    if (!continues) start_.push_back(i);
    of_[i] = static_cast<int32_t>(start_.size()) - 1;
  }
  start_.push_back(n);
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

InstructionDataflow::InstructionDataflow(
    const std::vector<InstructionProto>& program)
    : graph_(std::make_unique<InstructionFlowGraph>(program)),
      runs_(std::make_unique<StraightRuns>(*graph_)),
      operands_(std::make_unique<ProgramOperands>(program)),
      stores_(std::make_unique<ReachingWrites>(*graph_, *runs_, *operands_,
                                               kDescriptorWrite)) {}

InstructionDataflow::~InstructionDataflow() = default;

int32_t InstructionDataflow::size() const { return graph_->size(); }

InstructionDataflow::State InstructionDataflow::After(int32_t index) const {
  KORVEX_CHECK(index >= 0 && index < size());
  State state;
  const OperandValueIndex& words = stores_->resources();
  for (int32_t k = 0; k < words.count(); ++k) {
    const ReachingWrites::Writes stores = stores_->After(index, words.value(k));
    if (!stores.empty()) {
      state[words.value(k)].insert(stores.begin(), stores.end());
    }
  }
  return state;
}

InstructionDataflow::State InstructionDataflow::EndState() const {
  return size() == 0 ? State() : After(size() - 1);
}

}  // namespace korvex::isa
