/*
 * Finds which scalar registers, predicate registers and descriptor words may still be read at each
 * point of a program, by backward data flow over its flow graph. Both constructors end in Compute,
 * which numbers the registers, collects reads and writes per instruction and calls Update until no
 * set grows. The outcome is one bit set before each instruction plus one for the program's end,
 * and the queries only look bits up in it. ComputeInstructionLiveness chains programs, the entry
 * set of one becoming the end set of the one before.
 */
#include "tiles/instructions/instruction_liveness.h"

#include <utility>

#include "support/check.h"

namespace korvex::tiles {
namespace {

// Indexed by row, so the order has to agree with the row constants and with the `ends` arrays both
// constructors pass.
constexpr std::array<isa::OperandRole, kLivenessRows> kReadRoles = {
    isa::kScalarRead, isa::kPredicateRead, isa::kDescriptorRead};

}  // namespace

// Members initialize in declaration order, so own_flow_ has to be declared ahead of flow_. The
// operands are needed only while Compute runs.
InstructionLiveness::InstructionLiveness(
    const std::vector<isa::InstructionProto>& program,
    std::set<int32_t> end_predicates, std::set<int32_t> end_scalars,
    std::set<int32_t> end_descriptor_words)
    : own_flow_(std::make_unique<isa::InstructionFlowGraph>(program)),
      flow_(own_flow_.get()),
      size_(static_cast<int32_t>(program.size())) {
  const isa::ProgramOperands operands(program);
  Compute(operands, {&end_scalars, &end_predicates, &end_descriptor_words});
}

// Keeps a pointer to `flow`, which must outlive this object because IsLiveAt still walks its
// edges; `operands` is not kept.
InstructionLiveness::InstructionLiveness(
    const isa::InstructionFlowGraph& flow, const isa::ProgramOperands& operands,
    const std::set<int32_t>& end_predicates,
    const std::set<int32_t>& end_scalars,
    const std::set<int32_t>& end_descriptor_words)
    : flow_(&flow), size_(flow.size()) {
  KORVEX_CHECK(operands.size() == flow.size());
  // Row order puts scalars first, unlike the parameter order.
  Compute(operands, {&end_scalars, &end_predicates, &end_descriptor_words});
}

void InstructionLiveness::Compute(
    const isa::ProgramOperands& operands,
    const std::array<const std::set<int32_t>*, kLivenessRows>& ends) {
  const int32_t n = size_;
  int32_t bits = 0;
  for (int row = 0; row < kLivenessRows; ++row) {
    const isa::OperandValueIndex& reads = operands.Distinct(kReadRoles[row]);
    // Only registers that are read or live at the end can ever be live, so only these get a bit.
    std::vector<int32_t> universe(ends[row]->begin(), ends[row]->end());
    for (int32_t k = 0; k < reads.count(); ++k) {
      universe.push_back(reads.value(k));
    }
    registers_[row] = isa::OperandValueIndex(universe);
    // Rows share one bit string: with 10, 3 and 60 registers they start at bits 0, 10 and 13, and
    // the 73 bits take two words.
    first_bit_[row] = bits;
    bits += registers_[row].count();
  }
  words_ = (bits + 63) / 64;
  // With nothing to track the sets stay unallocated; the queries cope because BitOf then finds no
  // register.
  if (words_ == 0) return;
  const size_t words = words_;
  // The extra set, at index n, stands for the program's end.
  live_.assign((n + 1) * words, 0);
  scratch_.assign(words, 0);
  auto set = [](uint64_t* at, int32_t bit) {
    at[bit / 64] |= uint64_t{1} << (bit % 64);
  };
  for (int row = 0; row < kLivenessRows; ++row) {
    for (int32_t reg : *ends[row]) set(&live_[n * words], BitOf(row, reg));
  }
  // What each instruction reads and, unless predicated (a predicated write
  // may not happen, so it ends no liveness), what it writes.
  gen_.assign(n * words, 0);
  kill_.assign(n * words, 0);
  // Operand roles come in read and write pairs, one pair per row.
  constexpr std::array<int, isa::kOperandRoles> kRowOfRole = {
      kPredicateRegisterRow, kPredicateRegisterRow, kScalarRegisterRow,
      kScalarRegisterRow,    kDescriptorWordRow,    kDescriptorWordRow};
  for (int32_t i = 0; i < n; ++i) {
    uint64_t* gen = &gen_[i * words];
    uint64_t* kill = &kill_[i * words];
    const bool predicated = operands.predicated(i);
    operands.ForEach(i, [&](isa::OperandRole role, int32_t reg) {
      const int row = kRowOfRole[role];
      if (role == kReadRoles[row]) {
        set(gen, BitOf(row, reg));
      } else if (!predicated) {
        const int32_t bit = BitOf(row, reg);
        // A written register that is never read and not live at the end has no bit.
        if (bit >= 0) set(kill, bit);
      }
    });
  }
  // One sweep from the end settles every set that only depends on later
  // instructions; a set that grows then reaches back along the edges that
  // come from at or after it (loop ends, backward jumps).
  std::vector<int32_t> pending;
  for (int32_t i = n - 1; i >= 0; --i) {
    if (!Update(i)) continue;
    for (int32_t p : flow_->Predecessors(i)) {
      // With an edge from 5 back to 2, instruction 5 was updated while the set of 2 was still
      // empty, so it must run again once 2 grows. Predecessors before i are still ahead in the
      // sweep.
      if (p >= i) pending.push_back(p);
    }
  }
  // Ends because sets only gain bits; an index queued twice just finds nothing new the second
  // time.
  while (!pending.empty()) {
    const int32_t i = pending.back();
    pending.pop_back();
    if (Update(i)) {
      for (int32_t p : flow_->Predecessors(i)) pending.push_back(p);
    }
  }
}

int32_t InstructionLiveness::BitOf(int row, int32_t reg) const {
  const int32_t number = registers_[row].Find(reg);
  return number < 0 ? -1 : first_bit_[row] + number;
}

// Joins into the set before `index` its reads and whatever its successors need that it does not
// overwrite; returns whether the set grew. Reads are added after the writes are masked out, so a
// register both read and written stays live before the instruction.
bool InstructionLiveness::Update(int32_t index) {
  const absl::Span<const int32_t> successors =
      flow_->SuccessorsInProgram(index);
  // The end of the program follows the last instruction.
  const bool last = index == size_ - 1;
  // One word per set: the same step without the scratch buffer.
  if (words_ == 1) {
    uint64_t next = last ? live_[size_] : 0;
    for (int32_t s : successors) next |= live_[s];
    const uint64_t joined = live_[index] | (next & ~kill_[index]) | gen_[index];
    const bool grew = joined != live_[index];
    live_[index] = joined;
    return grew;
  }
  const size_t words = words_;
  uint64_t* next = scratch_.data();
  std::fill(next, next + words, 0);
  auto merge = [&](int32_t point) {
    const uint64_t* from = &live_[point * words];
    for (size_t w = 0; w < words; ++w) next[w] |= from[w];
  };
  for (int32_t s : successors) merge(s);
  if (last) merge(size_);
  const uint64_t* gen = &gen_[index * words];
  const uint64_t* kill = &kill_[index * words];
  // Sets only grow (a successor may be the instruction itself).
  uint64_t* at = &live_[index * words];
  bool grew = false;
  for (size_t w = 0; w < words; ++w) {
    const uint64_t joined = at[w] | (next[w] & ~kill[w]) | gen[w];
    grew = grew || joined != at[w];
    at[w] = joined;
  }
  return grew;
}

// `index` may equal size(), which gives the set at the program's end.
std::set<int32_t> InstructionLiveness::LiveAt(int row, int32_t index) const {
  KORVEX_CHECK(row >= 0 && row < kLivenessRows);
  KORVEX_CHECK(index >= 0 && index <= size());
  std::set<int32_t> live;
  const isa::OperandValueIndex& registers = registers_[row];
  for (int32_t number = 0; number < registers.count(); ++number) {
    if (Bit(index, first_bit_[row] + number)) {
      live.insert(live.end(), registers.value(number));
    }
  }
  return live;
}

bool InstructionLiveness::IsLiveBefore(int row, int32_t index,
                                       int32_t reg) const {
  KORVEX_CHECK(row >= 0 && row < kLivenessRows);
  KORVEX_CHECK(index >= 0 && index <= size());
  const int32_t bit = BitOf(row, reg);
  return bit >= 0 && Bit(index, bit);
}

// Liveness just after the instruction: a register it reads for the last time is live before it but
// not here. Hence `index` must name a real instruction.
bool InstructionLiveness::IsLiveAt(int row, int32_t index, int32_t reg) const {
  KORVEX_CHECK(row >= 0 && row < kLivenessRows);
  KORVEX_CHECK(index >= 0 && index < size());
  const int32_t bit = BitOf(row, reg);
  if (bit < 0) return false;
  for (int32_t successor : flow_->SuccessorsInProgram(index)) {
    if (Bit(successor, bit)) return true;
  }
  // The end of the program follows the last instruction.
  return index == size() - 1 && Bit(size(), bit);
}

std::vector<std::unique_ptr<InstructionLiveness>> ComputeInstructionLiveness(
    absl::Span<const std::vector<isa::InstructionProto>> programs) {
  std::vector<std::unique_ptr<InstructionLiveness>> result(programs.size());
  std::set<int32_t> predicates;
  std::set<int32_t> scalars;
  std::set<int32_t> words;
  // Runs backwards because each program needs the entry sets of its follower; the last one starts
  // with empty end sets. A signed index lets an empty list skip the loop.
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
