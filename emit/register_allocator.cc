/*
 * Each register file is a bit set of free registers, joined during AssignRegisters by a map from
 * virtual number to register and a holder list for the way back. The pass reserves the free
 * physical registers the list names, rewrites the instructions in order, then frees what it took.
 * Registers that callers hold are absent from the free set, so no virtual number gets them.
 * Liveness is looked up by position, so it must come from the same, unchanged list.
 */
#include "emit/register_allocator.h"

#include "isa/operand_visitors.h"
#include "support/check.h"

namespace korvex::emit {

RegisterAllocator::RegisterAllocator(const ChipConfig& config)
    : scalar_count_(config.scalar_core().scalar_register_count()),
      predicate_count_(config.scalar_core().predicate_register_count()),
      next_virtual_scalar_(scalar_count_) {
  KORVEX_CHECK(scalar_count_ >= 0 && predicate_count_ >= 0);
  files_[kScalar].count = scalar_count_;
  files_[kPredicate].count = predicate_count_;
  for (File& file : files_) {
    file.free.Resize(file.count, /*fill=*/true);
    file.holder.assign(file.count, -1);
  }
}

int32_t RegisterAllocator::Allocate(File& file) {
  int32_t reg = 0;
  // The search inside the check is what fills reg.
  KORVEX_CHECK(file.free.FindFirstSet(&reg, file.count));
  file.free.Clear(reg);
  return reg;
}

void RegisterAllocator::Free(File& file, int32_t reg) {
  KORVEX_CHECK(!file.free.Test(reg));
  file.free.Set(reg);
}

int32_t RegisterAllocator::AllocateScalar() {
  return Allocate(files_[kScalar]);
}
int32_t RegisterAllocator::AllocatePredicate() {
  return Allocate(files_[kPredicate]);
}
void RegisterAllocator::FreeScalar(int32_t reg) { Free(files_[kScalar], reg); }
void RegisterAllocator::FreePredicate(int32_t reg) {
  Free(files_[kPredicate], reg);
}

int32_t RegisterAllocator::FreeScalarCount() const {
  return static_cast<int32_t>(files_[kScalar].free.SetBits().size());
}
int32_t RegisterAllocator::FreePredicateCount() const {
  return static_cast<int32_t>(files_[kPredicate].free.SetBits().size());
}

// A read of virtual `number` becomes its register, which is given back when
// the value is not live into any successor of the instruction.
int32_t RegisterAllocator::MapRead(File& file, int liveness_row,
                                   const tiles::InstructionLiveness& liveness,
                                   int32_t index, int32_t number) {
  if (number < file.count) return number;
  auto it = file.mapping.find(number);
  KORVEX_CHECK(it != file.mapping.end());
  const int32_t reg = it->second;
  // An instruction may read a number twice, as in v33 = v32 + v32. The first read frees the
  // register and clears the holder; the second still finds the mapping but must not free again,
  // which would be fatal.
  if (file.holder[reg] == number &&
      !liveness.IsLiveAt(liveness_row, index, number)) {
    file.holder[reg] = -1;
    Free(file, reg);
  }
  return reg;
}

int32_t RegisterAllocator::MapWrite(File& file, int32_t number) {
  if (number < file.count) return number;
  // Taken before the old register is released, so a rewritten number moves: v32 goes from register
  // 0 to 1, and 0 is then free for v33.
  const int32_t reg = Allocate(file);
  auto [it, inserted] = file.mapping.try_emplace(number, reg);
  if (!inserted) {
    // The earlier value of the number is overwritten here: release it.
    const int32_t old = it->second;
    // The old register may have been freed at its last read and now hold another number, which
    // must keep it.
    if (file.holder[old] == number) {
      file.holder[old] = -1;
      Free(file, old);
    }
    it->second = reg;
  }
  file.holder[reg] = number;
  return reg;
}

void RegisterAllocator::AssignRegisters(
    const tiles::InstructionLiveness& liveness,
    std::vector<isa::InstructionProto>& instructions) {
  for (File& file : files_) {
    file.reserved.clear();
    file.mapping.clear();
    file.holder.assign(file.count, -1);
  }
  auto reserve = [](File& file) {
    return [&file](int32_t reg) {
      // Registers already taken, by a caller or by an earlier mention, are skipped, so each is
      // listed once and callers' registers stay held.
      if (reg >= 0 && reg < file.count && file.free.Test(reg)) {
        file.free.Clear(reg);
        file.reserved.push_back(reg);
      }
    };
  };
  // The whole list is scanned first, because a register named late must also be kept from virtual
  // numbers written earlier.
  for (const isa::InstructionProto& instruction : instructions) {
    isa::MapInstructionOperandsWithCallbackA(reserve(files_[kPredicate]),
                                             instruction);
    isa::MapInstructionOperandsWithCallbackB(reserve(files_[kPredicate]),
                                             instruction);
    isa::MapInstructionOperandsWithCallbackC(reserve(files_[kScalar]),
                                             instruction);
    isa::MapInstructionOperandsWithCallbackD(reserve(files_[kScalar]),
                                             instruction);
  }

  File& scalars = files_[kScalar];
  File& predicates = files_[kPredicate];
  for (int32_t i = 0; i < static_cast<int32_t>(instructions.size()); ++i) {
    isa::InstructionProto& instruction = instructions[i];
    // Reads are mapped before writes, so a destination can reuse the register of a source read
    // here for the last time.
    isa::MapInstructionOperandsA(
        [&](int32_t number) {
          return MapRead(predicates, tiles::kPredicateRegisterRow, liveness, i,
                         number);
        },
        instruction);
    isa::MapInstructionOperandsB(
        [&](int32_t number) { return MapWrite(predicates, number); },
        instruction);
    isa::MapInstructionOperandsC(
        [&](int32_t number) {
          return MapRead(scalars, tiles::kScalarRegisterRow, liveness, i,
                         number);
        },
        instruction);
    isa::MapInstructionOperandsD(
        [&](int32_t number) { return MapWrite(scalars, number); }, instruction);
  }

  for (File& file : files_) {
    // Frees values still held, such as those written but not read. Reserved registers have no
    // holder, so none is freed twice.
    for (int32_t reg = 0; reg < file.count; ++reg) {
      if (file.holder[reg] >= 0) {
        file.holder[reg] = -1;
        Free(file, reg);
      }
    }
    for (int32_t reg : file.reserved) Free(file, reg);
    file.reserved.clear();
  }
}

}  // namespace korvex::emit
