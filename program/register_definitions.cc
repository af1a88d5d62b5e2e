#include "program/register_definitions.h"

#include "isa/operand_visitors.h"
#include "support/check.h"

namespace korvex::program {
namespace {

size_t StateSize(const RegisterDefinitions::State& state) {
  size_t size = 0;
  for (const auto& [reg, definitions] : state) size += definitions.size();
  return size;
}

void Merge(const RegisterDefinitions::State& from,
           RegisterDefinitions::State& into) {
  for (const auto& [reg, definitions] : from) {
    into[reg].insert(definitions.begin(), definitions.end());
  }
}

void Define(int32_t index, bool predicated, int32_t reg,
            RegisterDefinitions::State& state) {
  std::set<int32_t>& definitions = state[reg];
  if (!predicated) definitions.clear();
  definitions.insert(index);
}

void CheckKind(int kind) {
  KORVEX_CHECK(kind == kScalarRegister || kind == kPredicateRegister);
}

}  // namespace

RegisterDefinitions::RegisterDefinitions(
    const std::vector<isa::InstructionProto>& chunk)
    : graph_(chunk) {
  const int32_t n = static_cast<int32_t>(chunk.size());
  for (std::vector<State>& states : after_) states.resize(n + 1);
  std::vector<State>& scalars = after_[kScalarRegister];
  std::vector<State>& predicates = after_[kPredicateRegister];
  // Sets only grow from pass to pass, except that an unpredicated write
  // leaves exactly itself; a pass that leaves every size unchanged has
  // reached the fixed point.
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t j = 0; j < n; ++j) {
      const size_t before = StateSize(scalars[j]) + StateSize(predicates[j]);
      for (int32_t p : graph_.Predecessors(j)) {
        if (p == j) continue;
        Merge(predicates[p], predicates[j]);
        Merge(scalars[p], scalars[j]);
      }
      const isa::InstructionProto& instruction = chunk[j];
      const bool predicated = instruction.has_predicate();
      isa::MapInstructionOperandsWithCallbackB(
          [&](int32_t reg) { Define(j, predicated, reg, predicates[j]); },
          instruction);
      isa::MapInstructionOperandsWithCallbackD(
          [&](int32_t reg) { Define(j, predicated, reg, scalars[j]); },
          instruction);
      if (StateSize(scalars[j]) + StateSize(predicates[j]) != before) {
        changed = true;
      }
    }
  }
}

std::set<int32_t> RegisterDefinitions::ReachingDefinitions(int kind,
                                                           int32_t index,
                                                           int32_t reg) const {
  CheckKind(kind);
  KORVEX_CHECK(index >= 0 && index < size());
  std::set<int32_t> result;
  for (int32_t p : graph_.Predecessors(index)) {
    const State& state = after_[kind][p];
    auto it = state.find(reg);
    if (it != state.end()) result.insert(it->second.begin(), it->second.end());
  }
  return result;
}

bool RegisterDefinitions::UniqueReachingDefinition(int kind, int32_t index,
                                                   int32_t reg,
                                                   int32_t definition) const {
  KORVEX_CHECK(definition >= 0 && definition < size());
  const std::set<int32_t> definitions = ReachingDefinitions(kind, index, reg);
  return definitions.size() == 1 && *definitions.begin() == definition;
}

const RegisterDefinitions::State& RegisterDefinitions::After(
    int kind, int32_t index) const {
  CheckKind(kind);
  KORVEX_CHECK(index >= 0 && index < size());
  return after_[kind][index];
}

const RegisterDefinitions::State& RegisterDefinitions::EndState(
    int kind) const {
  CheckKind(kind);
  return size() == 0 ? empty_ : after_[kind][size() - 1];
}

}  // namespace korvex::program
