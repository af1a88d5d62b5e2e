#ifndef KORVEX_EMIT_REGISTER_ALLOCATOR_H_
#define KORVEX_EMIT_REGISTER_ALLOCATOR_H_

// The scalar core's two register files, 32-bit scalar registers and one-bit
// predicate registers, handed out lowest free first to the code generators
// that emit scalar code. Generated code may also name virtual registers
// (numbers at or above the file size); AssignRegisters replaces them by
// physical registers once an instruction list is complete.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "model/graph/bit_set.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::emit {

class RegisterAllocator {
 public:
  // File sizes from the scalar core: scalar_register_count and
  // predicate_register_count.
  explicit RegisterAllocator(const ChipConfig& config);

  int32_t scalar_count() const { return scalar_count_; }
  int32_t predicate_count() const { return predicate_count_; }

  // The lowest free register of the file; none free is fatal.
  int32_t AllocateScalar();
  int32_t AllocatePredicate();
  // Gives a held register back; freeing a free register is fatal.
  void FreeScalar(int32_t reg);
  void FreePredicate(int32_t reg);
  int32_t FreeScalarCount() const;
  int32_t FreePredicateCount() const;

  // A fresh virtual scalar number (post-increment of a counter that starts
  // at the file size).
  int32_t NextVirtualScalar() { return next_virtual_scalar_++; }
  int32_t next_virtual_scalar() const { return next_virtual_scalar_; }

  // Replaces every virtual register of `instructions` by a physical one,
  // using the liveness computed over the same list. Physical registers the
  // list names directly are kept away from virtual numbers during the pass.
  // Reading a virtual number no earlier instruction wrote is fatal. A
  // virtual number written again gets a fresh register; the one it held is
  // released then, its value being dead. Every register the pass took is
  // free again at its end.
  void AssignRegisters(const tiles::InstructionLiveness& liveness,
                       std::vector<isa::InstructionProto>& instructions);

  // Virtual number to physical register, from the last AssignRegisters.
  const absl::flat_hash_map<int32_t, int32_t>& scalar_mapping() const {
    return files_[kScalar].mapping;
  }
  const absl::flat_hash_map<int32_t, int32_t>& predicate_mapping() const {
    return files_[kPredicate].mapping;
  }

 private:
  enum FileIndex : int { kScalar = 0, kPredicate = 1 };
  struct File {
    int32_t count = 0;
    BitSet free;
    absl::flat_hash_map<int32_t, int32_t> mapping;
    // The virtual number each physical register holds during the pass.
    std::vector<int32_t> holder;
    std::vector<int32_t> reserved;
  };

  static int32_t Allocate(File& file);
  static void Free(File& file, int32_t reg);
  int32_t MapRead(File& file, int liveness_row,
                  const tiles::InstructionLiveness& liveness, int32_t index,
                  int32_t number);
  int32_t MapWrite(File& file, int32_t number);

  int32_t scalar_count_;
  int32_t predicate_count_;
  int32_t next_virtual_scalar_;
  File files_[2];
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_REGISTER_ALLOCATOR_H_
