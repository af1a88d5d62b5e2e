/*
 * Builds the definition-use chains of one chunk and answers queries on them. The constructor first
 * gives each written register an empty reader set, then asks RegisterDefinitions which writes
 * reach each read and adds the reading instruction to those writes' sets. Scalars and predicates
 * take the same path through separate tables, so equal register numbers never mix.
 */
#include "program/program_instruction_table.h"

#include "isa/operand_visitors.h"
#include "program/register_definitions.h"
#include "support/check.h"

namespace korvex::program {
namespace {

const ProgramInstructionTable::Readers& Lookup(
    const std::vector<
        absl::flat_hash_map<int32_t, ProgramInstructionTable::Readers>>& uses,
    int32_t index, int32_t reg) {
  KORVEX_CHECK(index >= 0 && index < static_cast<int32_t>(uses.size()));
  auto it = uses[index].find(reg);
  // An entry exists for a written register even when nothing reads it, so a missing entry means
  // the instruction does not write it.
  if (it == uses[index].end()) {
    Fatal("Instruction does not write the register asked for");
  }
  return it->second;
}

}  // namespace

ProgramInstructionTable::ProgramInstructionTable(
    const std::vector<isa::InstructionProto>& chunk)
    : scalar_uses_(chunk.size()), predicate_uses_(chunk.size()) {
  const int32_t n = static_cast<int32_t>(chunk.size());
  for (int32_t i = 0; i < n; ++i) {
    // Callbacks B and D visit the predicate and scalar registers written; A and C below visit
    // those read. Indexing the map is enough to create the empty set.
    isa::MapInstructionOperandsWithCallbackB(
        [&](int32_t reg) { predicate_uses_[i][reg]; }, chunk[i]);
    isa::MapInstructionOperandsWithCallbackD(
        [&](int32_t reg) { scalar_uses_[i][reg]; }, chunk[i]);
  }
  const RegisterDefinitions definitions(chunk);
  for (int32_t i = 0; i < n; ++i) {
    isa::MapInstructionOperandsWithCallbackA(
        [&](int32_t reg) {
          // Several writes can reach one read, for instance around a jump, and each of them gets
          // the reader. The set lists an instruction once even if it reads the register twice.
          for (int32_t d :
               definitions.ReachingDefinitions(kPredicateRegister, i, reg)) {
            predicate_uses_[d][reg].insert(i);
          }
        },
        chunk[i]);
    isa::MapInstructionOperandsWithCallbackC(
        [&](int32_t reg) {
          for (int32_t d :
               definitions.ReachingDefinitions(kScalarRegister, i, reg)) {
            scalar_uses_[d][reg].insert(i);
          }
        },
        chunk[i]);
  }
}

const ProgramInstructionTable::Readers& ProgramInstructionTable::ScalarReaders(
    int32_t index, int32_t reg) const {
  return Lookup(scalar_uses_, index, reg);
}

const ProgramInstructionTable::Readers&
ProgramInstructionTable::PredicateReaders(int32_t index, int32_t reg) const {
  return Lookup(predicate_uses_, index, reg);
}

}  // namespace korvex::program
