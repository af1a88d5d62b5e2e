#include "program/scalar_facts.h"

namespace korvex::program {

// The slot kinds are read from the fields at hand rather than through the
// isa queries, which would each look the bundle up again: this runs once
// per instruction of every analysed chunk. scalar_facts_test holds the two
// to each other.
ScalarFacts::ScalarFacts(const isa::InstructionProto& instruction) {
  if (instruction.has_predicate()) {
    flags |= kPredicated;
    predicate_register = instruction.predicate().register_();
  }
  const bool patched = instruction.has_patch();
  if (patched && instruction.patch().has_part()) {
    flags |= kPart;
    part = instruction.patch().part();
  }
  if (!instruction.has_scalar_bundle()) return;
  flags |= kBundle;
  const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
  if (bundle.has_alu()) {
    const isa::AluSlotProto& alu = bundle.alu();
    flags |= kAlu;
    alu_opcode = alu.opcode();
    alu_destination = alu.destination();
    if (alu.has_destination()) flags |= kAluDestination;
    if (alu.has_x_register()) flags |= kXRegister;
    x_register = alu.x_register();
    if (alu.y_is_immediate()) {
      flags |= kYIsImmediate;
      // BundleSlotIsKind15Set.
      if (alu_opcode == isa::ALU_MOVE) flags |= kMoveImmediate;
    }
    if (alu.y_case() == isa::AluSlotProto::kYRegister) {
      flags |= kYRegister;
      y = alu.y_register();
    } else if (alu.y_case() == isa::AluSlotProto::kYImmediate) {
      flags |= kYImmediate;
      y = alu.y_immediate();
    }
  }
  // BundleSlotIsKind1.
  if (bundle.has_load() && bundle.load().opcode() == isa::LOAD_ABSOLUTE) {
    flags |= kLoadAbsolute;
    load_destination = bundle.load().destination_register();
  }
  // BundleSlotIsKind5.
  if (bundle.has_store() &&
      bundle.store().opcode() == isa::STORE_DESCRIPTOR_WORD) {
    flags |= kDescriptorStore;
    store_source = bundle.store().source_register();
  }
  // BundleHasFlaggedSlot.
  if ((Has(kMoveImmediate) || Has(kLoadAbsolute)) && patched &&
      instruction.patch().has_kind() && instruction.patch().kind() != 0) {
    flags |= kFlagged;
    annotation = &instruction.patch();
  }
}

}  // namespace korvex::program
