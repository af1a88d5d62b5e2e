// The slots of scalar-core bundles.

#include <string>

#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "support/check.h"

namespace korvex::emit {
namespace {

// The opcodes without a first source register.
bool OneSourceOpcode(int32_t opcode) {
  // For these opcodes NewAluSlot leaves the x register unset, and the single operand travels in
  // the y field as a register or an immediate.
  return opcode == 15 || opcode == 16 || opcode == 17 || opcode == 29;
}

// Returns the bundle already in the instruction, or creates it, so successive calls can fill
// different slots of one instruction. Each call overwrites the name, and the last one stays.
isa::ScalarBundleProto& BundleOf(absl::string_view name,
                                 isa::InstructionProto& instruction) {
  instruction.set_name(std::string(name));
  return *instruction.mutable_scalar_bundle();
}

// The accepted range is that of a signed byte: -128 and 127 pass, 128 is fatal.
void CheckPostIncrement(int32_t post_increment) {
  if (post_increment < -128 || post_increment > 127) {
    Fatal("Post-increment outside 8 bits");
  }
}

// Common start of the ALU operations: fills everything except the y operand, which the caller must
// set on the returned slot. The reference points into the instruction and is valid only as long as
// that message is.
isa::AluSlotProto& NewAluSlot(int32_t opcode, absl::string_view name,
                              int32_t destination, int32_t first_source,
                              isa::InstructionProto& instruction) {
  isa::ScalarBundleProto& bundle = BundleOf(name, instruction);
  // Has to come before mutable_alu, which would itself mark the slot as present. The load, store
  // and EUP slots follow the same order.
  if (bundle.has_alu()) Fatal("Scalar bundle with two ALU operations");
  isa::AluSlotProto& alu = *bundle.mutable_alu();
  alu.set_opcode(EnumValue<isa::AluOpcode>(opcode, isa::AluOpcode_IsValid,
                                           "an ALU opcode"));
  alu.set_destination(destination);
  // Callers pass -1 as the first source of a one-source opcode; this test keeps that placeholder
  // out of the instruction.
  if (!OneSourceOpcode(opcode)) alu.set_x_register(first_source);
  return alu;
}

}  // namespace

// BundleOf creates the bundle as a side effect, which is all an empty one needs. An ALU operation
// already there is fatal.
absl::Status InstructionEmitter::EmptyScalarBundle(
    absl::string_view name, isa::InstructionProto& instruction) const {
  if (BundleOf(name, instruction).has_alu()) {
    Fatal("Empty scalar bundle over an ALU operation");
  }
  return absl::OkStatus();
}

// Both sources are registers. The immediate flag is written explicitly as false, so the slot
// states which y field applies.
absl::Status InstructionEmitter::AluRegisterOperation(
    int32_t opcode, absl::string_view name, int32_t destination,
    int32_t first_source, int32_t second_source,
    isa::InstructionProto& instruction) const {
  isa::AluSlotProto& alu =
      NewAluSlot(opcode, name, destination, first_source, instruction);
  alu.set_y_is_immediate(false);
  alu.set_y_register(second_source);
  return absl::OkStatus();
}

// Same slot as the register form, but y carries the constant itself. For a one-source opcode the
// immediate is the only operand.
absl::Status InstructionEmitter::AluOperation(
    int32_t opcode, absl::string_view name, int32_t destination,
    int32_t first_source, int32_t immediate,
    isa::InstructionProto& instruction) const {
  isa::AluSlotProto& alu =
      NewAluSlot(opcode, name, destination, first_source, instruction);
  alu.set_y_is_immediate(true);
  alu.set_y_immediate(immediate);
  return absl::OkStatus();
}

// Register form for one-source opcodes; any other opcode is fatal, since its x register would be
// lost. With opcode 16 and source 4, y_register becomes 4 and x_register stays unset.
absl::Status InstructionEmitter::AluOperationChecked(
    int32_t opcode, absl::string_view name, int32_t destination, int32_t source,
    isa::InstructionProto& instruction) const {
  if (!OneSourceOpcode(opcode)) Fatal("ALU opcode with two sources");
  return AluRegisterOperation(opcode, name, destination, -1, source,
                              instruction);
}

// Opcode 15 takes one source, so the -1 is dropped and the immediate is the whole input.
absl::Status InstructionEmitter::AluImmediate15(
    absl::string_view name, int32_t destination, int32_t immediate,
    isa::InstructionProto& instruction) const {
  return AluOperation(15, name, destination, -1, immediate, instruction);
}

absl::Status InstructionEmitter::AluRegister15(
    absl::string_view name, int32_t destination, int32_t source,
    isa::InstructionProto& instruction) const {
  return AluOperationChecked(15, name, destination, source, instruction);
}

// The opcode picks the addressing: 1 uses the absolute address, 2 a base register, 3 a base
// register plus post-increment. Arguments the opcode does not use are ignored, and a missing one
// it does use becomes 0. A second load in the bundle is fatal.
absl::Status InstructionEmitter::LoadOperation(
    int32_t opcode, absl::string_view name, int32_t destination,
    std::optional<uint32_t> direct_address,
    std::optional<int32_t> address_register, int32_t post_increment,
    isa::InstructionProto& instruction) const {
  isa::ScalarBundleProto& bundle = BundleOf(name, instruction);
  if (bundle.has_load()) Fatal("Scalar bundle with two loads");
  if (opcode < 1 || opcode > 3) Fatal("Load opcode outside 1..3");
  isa::LoadSlotProto& load = *bundle.mutable_load();
  load.set_opcode(static_cast<isa::LoadOpcode>(opcode));
  load.set_destination_register(destination);
  // Returns before mutable_address, so an absolute load carries no base-register message.
  if (opcode == 1) {
    load.set_absolute_address(direct_address.value_or(0));
    return absl::OkStatus();
  }
  isa::ScalarMemoryAddressProto& address = *load.mutable_address();
  address.set_base_register(address_register.value_or(0));
  // The increment is checked and stored only here; for opcode 2 whatever was passed has no effect.
  if (opcode == 3) {
    CheckPostIncrement(post_increment);
    address.set_post_increment(post_increment);
  }
  return absl::OkStatus();
}

// Opcodes 1 to 11 except 9 are accepted, and the switch decides which fields each one fills. A
// missing operand that the opcode uses becomes 0, with no error, so callers must pass what their
// opcode needs.
absl::Status InstructionEmitter::StoreOperation(
    int32_t opcode, absl::string_view name,
    std::optional<int32_t> address_register,
    std::optional<uint32_t> direct_address, std::optional<int32_t> source,
    int32_t post_increment, isa::InstructionProto& instruction) const {
  isa::ScalarBundleProto& bundle = BundleOf(name, instruction);
  if (bundle.has_store()) Fatal("Scalar bundle with two stores");
  if (opcode < 1 || opcode > 11 || opcode == 9) {
    Fatal("Store opcode outside its set");
  }
  isa::StoreSlotProto& store = *bundle.mutable_store();
  store.set_opcode(static_cast<isa::StoreOpcode>(opcode));
  switch (opcode) {
    // These four write to an absolute address and have no base register.
    case 1:
    case 5:
    case 7:
    case 10:
      store.set_absolute_address(direct_address.value_or(0));
      store.set_source_register(source.value_or(0));
      break;
    case 2:
      store.mutable_address()->set_base_register(address_register.value_or(0));
      store.set_source_register(source.value_or(0));
      break;
    // Both post-increment forms share the 8-bit limit, which is checked before any address field
    // is written.
    case 3:
    case 11:
      CheckPostIncrement(post_increment);
      store.mutable_address()->set_base_register(address_register.value_or(0));
      store.mutable_address()->set_post_increment(post_increment);
      store.set_source_register(source.value_or(0));
      break;
    // Only a source register, no address of either kind.
    case 4:
      store.set_source_register(source.value_or(0));
      break;
    // Opcodes 6 and 8 end up here: the slot holds the opcode and nothing else.
    default:
      break;
  }
  return absl::OkStatus();
}

// The 0 fills the post-increment parameter, which opcode 2 ignores.
absl::Status InstructionEmitter::LoadScalar(
    absl::string_view name, int32_t destination, int32_t address_register,
    isa::InstructionProto& instruction) const {
  return LoadOperation(2, name, destination, std::nullopt, address_register, 0,
                       instruction);
}

absl::Status InstructionEmitter::LoadScalarPostIncrement(
    absl::string_view name, int32_t destination, int32_t address_register,
    int32_t post_increment, isa::InstructionProto& instruction) const {
  // Zero is refused here, while the 8-bit range is checked in LoadOperation.
  if (post_increment == 0) Fatal("Post-increment load by 0");
  return LoadOperation(3, name, destination, std::nullopt, address_register,
                       post_increment, instruction);
}

// An absolute-address load through opcode 1; no register takes part in forming the address.
absl::Status InstructionEmitter::ScalarOperation1(
    absl::string_view name, int32_t destination, uint32_t direct_address,
    isa::InstructionProto& instruction) const {
  return LoadOperation(1, name, destination, direct_address, std::nullopt, 0,
                       instruction);
}

absl::Status InstructionEmitter::StoreScalar(
    absl::string_view name, int32_t address_register, int32_t source,
    isa::InstructionProto& instruction) const {
  return StoreOperation(2, name, address_register, std::nullopt, source, 0,
                        instruction);
}

// The increment comes before the source in this signature but after it in StoreOperation, so take
// care when changing either call.
absl::Status InstructionEmitter::StoreScalarPostIncrement(
    absl::string_view name, int32_t address_register, int32_t post_increment,
    int32_t source, isa::InstructionProto& instruction) const {
  // Unlike the load counterpart, zero comes back as a status here, and the instruction has not
  // been touched yet. An increment outside 8 bits is still fatal.
  if (post_increment == 0) {
    return absl::InvalidArgumentError("post_increment cannot be 0.");
  }
  return StoreOperation(3, name, address_register, std::nullopt, source,
                        post_increment, instruction);
}

absl::Status InstructionEmitter::StoreScalarDirect(
    absl::string_view name, uint32_t direct_address, int32_t source,
    isa::InstructionProto& instruction) const {
  return StoreOperation(1, name, std::nullopt, direct_address, source, 0,
                        instruction);
}

// trace_source is stored in the ordinary source register field; only the opcode differs from the
// direct store.
absl::Status InstructionEmitter::StoreScalarKind10(
    absl::string_view name, uint32_t direct_address, int32_t trace_source,
    isa::InstructionProto& instruction) const {
  return StoreOperation(10, name, std::nullopt, direct_address, trace_source, 0,
                        instruction);
}

absl::Status InstructionEmitter::StoreScalarKind5(
    absl::string_view name, uint32_t direct_address, int32_t source,
    isa::InstructionProto& instruction) const {
  return StoreOperation(5, name, std::nullopt, direct_address, source, 0,
                        instruction);
}

absl::Status InstructionEmitter::StoreScalarKind4(
    absl::string_view name, int32_t source,
    isa::InstructionProto& instruction) const {
  return StoreOperation(4, name, std::nullopt, std::nullopt, source, 0,
                        instruction);
}

// Every operand is absent because opcode 6 sets no field beyond the opcode.
absl::Status InstructionEmitter::StoreScalarKind6(
    absl::string_view name, isa::InstructionProto& instruction) const {
  return StoreOperation(6, name, std::nullopt, std::nullopt, std::nullopt, 0,
                        instruction);
}

// The first operand becomes the destination register and the second the source. A bundle holds one
// such operation; a second is fatal.
absl::Status InstructionEmitter::EupOperation(
    int32_t operation, absl::string_view name, int32_t first_operand,
    int32_t second_operand, isa::InstructionProto& instruction) const {
  isa::ScalarBundleProto& bundle = BundleOf(name, instruction);
  if (bundle.has_eup()) Fatal("Scalar bundle with two EUP operations");
  isa::EupSlotProto& eup = *bundle.mutable_eup();
  eup.set_opcode(EnumValue<isa::EupOpcode>(operation, isa::EupOpcode_IsValid,
                                           "an EUP operation"));
  eup.set_destination_register(first_operand);
  eup.set_source_register(second_operand);
  return absl::OkStatus();
}

}  // namespace korvex::emit
