#ifndef KORVEX_PROGRAM_REGISTER_DEFINITIONS_H_
#define KORVEX_PROGRAM_REGISTER_DEFINITIONS_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "isa/instruction.pb.h"
#include "isa/instruction_flow_graph.h"
#include "isa/program_operands.h"
#include "isa/reaching_writes.h"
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
  // Writing instructions in increasing index order.
  using Definitions = isa::ReachingWrites::Writes;

  // Computes everything at once; the chunk must not change while the
  // object is used.
  explicit RegisterDefinitions(const std::vector<isa::InstructionProto>& chunk);
  // From a flow graph, its runs and operands of the chunk made beforehand,
  // which must outlive the object.
  RegisterDefinitions(const isa::InstructionFlowGraph& graph,
                      const isa::StraightRuns& runs,
                      const isa::ProgramOperands& operands);

  int32_t size() const { return graph_->size(); }

  // The writes of `reg` that reach the point just before instruction
  // `index` (the union over its flow-graph predecessors). `kind` is
  // kScalarRegister or kPredicateRegister.
  Definitions ReachingDefinitions(int kind, int32_t index, int32_t reg) const;
  // Whether `definition` is the one write of `reg` reaching `index`.
  bool UniqueReachingDefinition(int kind, int32_t index, int32_t reg,
                                int32_t definition) const;
  // The writes of `reg` reaching the point just after instruction `index`.
  Definitions DefinitionsAfter(int kind, int32_t index, int32_t reg) const;
  // The writes of `reg` reaching the end; none for an empty chunk.
  Definitions EndDefinitions(int kind, int32_t reg) const;
  // Every register's writes reaching the end; empty for an empty chunk.
  State EndState(int kind) const;

 private:
  const isa::ReachingWrites& Writes(int kind) const;

  // Owned when the chunk was given.
  std::unique_ptr<isa::InstructionFlowGraph> own_graph_;
  std::unique_ptr<isa::StraightRuns> own_runs_;
  std::unique_ptr<isa::ProgramOperands> own_operands_;
  const isa::InstructionFlowGraph* graph_;
  // The scalar-register and the predicate-register writes.
  isa::ReachingWrites scalars_;
  isa::ReachingWrites predicates_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_REGISTER_DEFINITIONS_H_
