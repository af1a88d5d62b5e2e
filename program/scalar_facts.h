#ifndef KORVEX_PROGRAM_SCALAR_FACTS_H_
#define KORVEX_PROGRAM_SCALAR_FACTS_H_

#include <cstdint>

#include "isa/instruction.pb.h"

// What tracing a DMA launch's descriptor words reads of one instruction,
// taken while a chunk's instructions are read for their operands, so that
// the tracing touches no instruction message again.

namespace korvex::program {

struct ScalarFacts {
  enum Flag : uint32_t {
    kBundle = 1 << 0,
    kAlu = 1 << 1,
    kAluDestination = 1 << 2,
    kXRegister = 1 << 3,
    kYIsImmediate = 1 << 4,
    kYRegister = 1 << 5,
    kYImmediate = 1 << 6,
    kMoveImmediate = 1 << 7,    // BundleSlotIsKind15Set
    kLoadAbsolute = 1 << 8,     // BundleSlotIsKind1
    kDescriptorStore = 1 << 9,  // BundleSlotIsKind5
    kPredicated = 1 << 10,
    kFlagged = 1 << 11,  // BundleHasFlaggedSlot
    kPart = 1 << 12,     // the annotation has a part
  };
  explicit ScalarFacts(const isa::InstructionProto& instruction);
  bool Has(Flag flag) const { return (flags & flag) != 0; }
  bool HasTag(int tag) const { return Has(kPart) && part == tag; }
  // Operand y as a register or an immediate; 0 when it is the other.
  int32_t YRegister() const { return Has(kYRegister) ? y : 0; }
  int32_t YImmediate() const { return Has(kYImmediate) ? y : 0; }

  uint32_t flags = 0;
  int32_t alu_opcode = 0;
  int32_t alu_destination = 0;
  int32_t x_register = 0;
  int32_t y = 0;
  int32_t load_destination = 0;
  int32_t store_source = 0;
  int32_t predicate_register = 0;
  int32_t part = 0;
  // The annotation of a flagged instruction (a base root), which lives as
  // long as the instruction.
  const isa::InstructionField200Proto* annotation = nullptr;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_SCALAR_FACTS_H_
