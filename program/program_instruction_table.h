#ifndef KORVEX_PROGRAM_PROGRAM_INSTRUCTION_TABLE_H_
#define KORVEX_PROGRAM_PROGRAM_INSTRUCTION_TABLE_H_

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "isa/instruction.pb.h"

namespace korvex::program {

// Definition-use chains of one chunk: for every register an instruction
// writes, the instructions that read exactly that written value. Built once
// over a chunk that must not change while the table is used.
class ProgramInstructionTable {
 public:
  using Readers = absl::flat_hash_set<int32_t>;

  explicit ProgramInstructionTable(
      const std::vector<isa::InstructionProto>& chunk);

  int32_t size() const { return static_cast<int32_t>(scalar_uses_.size()); }
  // The readers of the value instruction `index` writes into `reg`; asking
  // for a register the instruction does not write is fatal.
  const Readers& ScalarReaders(int32_t index, int32_t reg) const;
  const Readers& PredicateReaders(int32_t index, int32_t reg) const;

 private:
  std::vector<absl::flat_hash_map<int32_t, Readers>> scalar_uses_;
  std::vector<absl::flat_hash_map<int32_t, Readers>> predicate_uses_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_PROGRAM_INSTRUCTION_TABLE_H_
