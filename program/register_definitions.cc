/*
 * Answers which writes of a register reach a point in a chunk, from two isa::ReachingWrites, one
 * over scalar writes and one over predicate writes. Both constructors build the two up front; each
 * query then picks one by kind through Writes and asks it about the point before or after an
 * instruction.
 */
#include "program/register_definitions.h"

#include "support/check.h"

namespace korvex::program {

// The initializers dereference the own_ pointers, so those members must stay declared before
// scalars_ and predicates_: members are initialized in declaration order.
RegisterDefinitions::RegisterDefinitions(
    const std::vector<isa::InstructionProto>& chunk)
    : own_graph_(std::make_unique<isa::InstructionFlowGraph>(chunk)),
      own_runs_(std::make_unique<isa::StraightRuns>(*own_graph_)),
      own_operands_(std::make_unique<isa::ProgramOperands>(chunk)),
      graph_(own_graph_.get()),
      scalars_(*own_graph_, *own_runs_, *own_operands_, isa::kScalarWrite),
      predicates_(*own_graph_, *own_runs_, *own_operands_,
                  isa::kPredicateWrite) {}

// The own_ pointers stay null here, and graph_ points at the caller's graph.
RegisterDefinitions::RegisterDefinitions(const isa::InstructionFlowGraph& graph,
                                         const isa::StraightRuns& runs,
                                         const isa::ProgramOperands& operands)
    : graph_(&graph),
      scalars_(graph, runs, operands, isa::kScalarWrite),
      predicates_(graph, runs, operands, isa::kPredicateWrite) {}

const isa::ReachingWrites& RegisterDefinitions::Writes(int kind) const {
  // Any other kind, such as kDescriptorField, fails here instead of being read as a predicate.
  KORVEX_CHECK(kind == kScalarRegister || kind == kPredicateRegister);
  return kind == kScalarRegister ? scalars_ : predicates_;
}

RegisterDefinitions::Definitions RegisterDefinitions::ReachingDefinitions(
    int kind, int32_t index, int32_t reg) const {
  return Writes(kind).Before(index, reg);
}

bool RegisterDefinitions::UniqueReachingDefinition(int kind, int32_t index,
                                                   int32_t reg,
                                                   int32_t definition) const {
  KORVEX_CHECK(definition >= 0 && definition < size());
  // With writes 2 and 5 both reaching, the answer is false for either one.
  const Definitions definitions = ReachingDefinitions(kind, index, reg);
  return definitions.size() == 1 && definitions.front() == definition;
}

RegisterDefinitions::Definitions RegisterDefinitions::DefinitionsAfter(
    int kind, int32_t index, int32_t reg) const {
  return Writes(kind).After(index, reg);
}

RegisterDefinitions::Definitions RegisterDefinitions::EndDefinitions(
    int kind, int32_t reg) const {
  // Fetched before the size test so that a bad kind fails on an empty chunk too.
  const isa::ReachingWrites& writes = Writes(kind);
  if (size() == 0) return {};
  return writes.After(size() - 1, reg);
}

RegisterDefinitions::State RegisterDefinitions::EndState(int kind) const {
  const isa::ReachingWrites& writes = Writes(kind);
  State state;
  // An empty chunk has no last instruction to ask about; size() - 1 would be -1.
  if (size() == 0) return state;
  const isa::OperandValueIndex& registers = writes.resources();
  for (int32_t k = 0; k < registers.count(); ++k) {
    const Definitions definitions =
        writes.After(size() - 1, registers.value(k));
    // A register none of whose writes reaches the end gets no key in the map.
    if (!definitions.empty()) {
      state[registers.value(k)].insert(definitions.begin(), definitions.end());
    }
  }
  return state;
}

}  // namespace korvex::program
