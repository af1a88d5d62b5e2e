/*
 * Finds the live registers by a backward data-flow sweep over the program, repeated until no set
 * changes. The constructor puts the end sets in an extra entry behind the last instruction, and
 * Compute calls Update for each instruction from the last to the first. Update merges what the
 * successors need, drops what the instruction surely writes and adds what it reads.
 * ComputeInstructionLiveness chains programs by handing each one's start sets to the program
 * before it.
 */
#include "tiles/program/instruction_liveness.h"

#include <utility>

#include "isa/operand_visitors.h"
#include "support/check.h"

namespace korvex::tiles {

InstructionLiveness::InstructionLiveness(
    const std::vector<isa::InstructionProto>& program,
    std::set<int32_t> end_predicates, std::set<int32_t> end_scalars,
    std::set<int32_t> end_descriptor_words)
    : program_(&program), flow_(program) {
  // With one entry more than there are instructions, an empty program still has entry 0, which
  // then holds the end sets.
  for (auto& row : live_) row.resize(program.size() + 1);
  live_[kPredicateRegisterRow].back() = std::move(end_predicates);
  live_[kScalarRegisterRow].back() = std::move(end_scalars);
  live_[kDescriptorWordRow].back() = std::move(end_descriptor_words);
  Compute();
}

const std::set<int32_t>& InstructionLiveness::LiveAt(int row,
                                                     int32_t index) const {
  KORVEX_CHECK(row >= 0 && row < kLivenessRows);
  KORVEX_CHECK(index >= 0 && index <= size());
  return live_[row][index];
}

// Asks the successors rather than entry index + 1, because after a jump the next instruction to
// run may be elsewhere.
bool InstructionLiveness::IsLiveAt(int row, int32_t index, int32_t reg) const {
  KORVEX_CHECK(row >= 0 && row < kLivenessRows);
  KORVEX_CHECK(index >= 0 && index < size());
  for (int32_t successor : flow_.SuccessorsInProgram(index)) {
    if (live_[row][successor].count(reg) > 0) return true;
  }
  // The end of the program follows the last instruction.
  return index == size() - 1 && live_[row][size()].count(reg) > 0;
}

void InstructionLiveness::Compute() {
  // One backward sweep settles straight-line code; a backward jump reads an entry that is updated
  // later in the same sweep, so sweeps go on until one changes nothing.
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t i = size() - 1; i >= 0; --i) {
      if (Update(i)) changed = true;
    }
  }
}

// Entries only grow from sweep to sweep, so comparing sizes is enough.
bool InstructionLiveness::Update(int32_t index) {
  // Dropping writes cannot shrink an entry: a register written but not read here was never left in
  // it by an earlier call.
  std::array<size_t, kLivenessRows> before;
  for (int row = 0; row < kLivenessRows; ++row) {
    before[row] = live_[row][index].size();
  }
  auto merge = [&](int32_t successor) {
    for (int row = 0; row < kLivenessRows; ++row) {
      live_[row][index].insert(live_[row][successor].begin(),
                               live_[row][successor].end());
    }
  };
  for (int32_t successor : flow_.SuccessorsInProgram(index)) merge(successor);
  // The end of the program follows the last instruction.
  if (index == size() - 1) merge(size());
  const isa::InstructionProto& instruction = (*program_)[index];
  std::set<int32_t>& scalars = live_[kScalarRegisterRow][index];
  std::set<int32_t>& predicates = live_[kPredicateRegisterRow][index];
  std::set<int32_t>& words = live_[kDescriptorWordRow][index];
  // A predicated write may not happen, so it ends no liveness.
  if (!instruction.has_predicate()) {
    // Writes are dropped before reads are added: r1 = r1 + r2 must leave r1 live at its start, and
    // the other order would lose it.
    isa::MapInstructionOperandsWithCallbackB(
        [&](int32_t reg) { predicates.erase(reg); }, instruction);
    isa::MapInstructionOperandsWithCallbackD(
        [&](int32_t reg) { scalars.erase(reg); }, instruction);
    isa::MapInstructionKind30Index([&](int32_t reg) { words.erase(reg); },
                                   instruction);
  }
  isa::MapInstructionOperandsWithCallbackA(
      [&](int32_t reg) { predicates.insert(reg); }, instruction);
  isa::MapInstructionOperandsWithCallbackC(
      [&](int32_t reg) { scalars.insert(reg); }, instruction);
  isa::MapInstructionIndices4([&](int32_t reg) { words.insert(reg); },
                              instruction);
  for (int row = 0; row < kLivenessRows; ++row) {
    if (live_[row][index].size() > before[row]) return true;
  }
  return false;
}

std::vector<std::unique_ptr<InstructionLiveness>> ComputeInstructionLiveness(
    absl::Span<const std::vector<isa::InstructionProto>> programs) {
  // Each result points into programs, so the caller must keep those vectors alive and in place
  // while it uses the analyses.
  std::vector<std::unique_ptr<InstructionLiveness>> result(programs.size());
  std::set<int32_t> predicates;
  std::set<int32_t> scalars;
  std::set<int32_t> words;
  for (int32_t k = static_cast<int32_t>(programs.size()) - 1; k >= 0; --k) {
    result[k] = std::make_unique<InstructionLiveness>(programs[k], predicates,
                                                      scalars, words);
    predicates = result[k]->LiveAt(kPredicateRegisterRow, 0);
    scalars = result[k]->LiveAt(kScalarRegisterRow, 0);
    words = result[k]->LiveAt(kDescriptorWordRow, 0);
  }
  return result;
}

}  // namespace korvex::tiles
