// Tile-register loads and trace-register stores.

#include "absl/strings/str_cat.h"
#include "emit/instruction_emitter.h"
#include "support/check.h"

namespace korvex::emit {

// Shared fill for the loads and the store below. The operands are not in field order: operand4 is
// the first register, operand3 the register count, operand2 the memory address, and operand5 and
// operand6 the immediate switch and value. It does not complete the instruction, so callers can
// still adjust fields before CompleteInstruction.
void InstructionEmitter::TileRegisterAccess(
    int32_t direction, int32_t operand4, int32_t operand3, int32_t operand2,
    int32_t operand5, int32_t operand6, bool flag7, int32_t list_length,
    isa::InstructionProto& instruction) const {
  isa::TileRegisterAccessProto& access =
      *instruction.mutable_tile_register_access();
  access.set_direction(direction == 0 ? isa::RANGE2_0 : isa::RANGE2_1);
  access.set_memory_address(static_cast<uint32_t>(operand2));
  access.set_register_count(static_cast<uint32_t>(operand3));
  access.set_first_register(static_cast<uint32_t>(operand4));
  access.set_from_immediate(operand5 != 0);
  // The cast keeps the bit pattern, so an immediate of -1 is stored as 4294967295.
  access.set_immediate_value(static_cast<uint32_t>(operand6));
  access.set_trace_registers(flag7);
  // Entries are appended, not replaced: an instruction that already held bank enables would end up
  // with too many.
  for (int32_t i = 0; i < list_length; ++i) access.add_bank_enables(false);
}

// Loads one register from an immediate; every bank enable is still false when the instruction is
// completed.
absl::Status InstructionEmitter::LoadTileRegister(
    absl::string_view name, int32_t register_number, int32_t value,
    isa::InstructionProto& instruction) const {
  instruction.set_name(absl::StrCat(name, "::load_tile_reg"));
  TileRegisterAccess(0, register_number, 1, 0, 1, value, false,
                     isa().threads_per_tile, instruction);
  operand_builder_.CompleteInstruction(instruction);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::LoadTileRegisterForUpdate(
    absl::string_view name, int32_t register_number, int32_t scalar_register,
    isa::InstructionProto& instruction) const {
  instruction.set_name(absl::StrCat(name, "::load_tile_reg"));
  TileRegisterAccess(0, register_number, 1, 0, 1, 0, false,
                     isa().threads_per_tile, instruction);
  isa::TileRegisterAccessProto& access =
      *instruction.mutable_tile_register_access();
  // The shared fill wrote an immediate of 0; the scalar register and value source are set on top
  // of it, before completion.
  access.set_scalar_register(static_cast<uint32_t>(scalar_register));
  access.set_value_source(isa::RANGE4_2);
  operand_builder_.CompleteInstruction(instruction);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::LoadTileRegisterNamed(
    absl::string_view name, int32_t register_number, int32_t value,
    isa::InstructionProto& instruction) const {
  instruction.set_name(absl::StrCat(name, "::load_tile_reg"));
  TileRegisterAccess(0, register_number, 1, 0, 1, value, false,
                     isa().threads_per_tile, instruction);
  isa::TileRegisterAccessProto& access =
      *instruction.mutable_tile_register_access();
  // Setting entry 0 of an empty list would be out of bounds, which happens if threads_per_tile is
  // 0.
  if (access.bank_enables_size() == 0) Fatal("Tile register without banks");
  // Only the first bank is enabled: with four threads per tile the list is true, false, false,
  // false.
  access.set_bank_enables(0, true);
  operand_builder_.CompleteInstruction(instruction);
  return absl::OkStatus();
}

// The one caller with direction 1. It passes the trace flag as true and the immediate switch as 0,
// with operand3 as the register count and operand2 as the memory address.
absl::Status InstructionEmitter::StoreTraceRegister(
    absl::string_view name, int32_t register_number, int32_t operand3,
    int32_t operand2, isa::InstructionProto& instruction) const {
  instruction.set_name(absl::StrCat(name, "::store_trace_reg"));
  TileRegisterAccess(1, register_number, operand3, operand2, 0, 0, true,
                     isa().threads_per_tile, instruction);
  operand_builder_.CompleteInstruction(instruction);
  return absl::OkStatus();
}

}  // namespace korvex::emit
