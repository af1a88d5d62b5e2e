#ifndef KORVEX_PROGRAM_REGISTER_DEFINITIONS_H_
#define KORVEX_PROGRAM_REGISTER_DEFINITIONS_H_

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "program/resource_kind.h"

// Reaching definitions of the scalar and predicate registers of one chunk:
// which instructions' writes of a register can still be its value at a
// point. A predicated write joins the earlier writes instead of replacing
// them. Values that flow in from earlier chunks are not seen here; callers
// look at the end states of those chunks.

namespace korvex::program {

class RegisterDefinitions {
 public:
  // Register -> the writing instructions, in increasing index order.
  using State = std::map<int32_t, std::set<int32_t>>;

  // Computes everything at once; the chunk must not change while the
  // object is used.
  explicit RegisterDefinitions(const std::vector<isa::InstructionProto>& chunk);

  int32_t size() const { return static_cast<int32_t>(graph_.size()); }

  // The writes of `reg` that reach the point just before instruction
  // `index` (the union over its flow-graph predecessors). `kind` is
  // kScalarRegister or kPredicateRegister.
  std::set<int32_t> ReachingDefinitions(int kind, int32_t index,
                                        int32_t reg) const;
  // Whether `definition` is the one write of `reg` reaching `index`.
  bool UniqueReachingDefinition(int kind, int32_t index, int32_t reg,
                                int32_t definition) const;
  // The writes reaching the point just after instruction `index`.
  const State& After(int kind, int32_t index) const;
  // After the last instruction; empty for an empty chunk.
  const State& EndState(int kind) const;

 private:
  isa::InstructionFlowGraph graph_;
  // after_[kind][i] for the two register kinds.
  std::array<std::vector<State>, 2> after_;
  State empty_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_REGISTER_DEFINITIONS_H_
