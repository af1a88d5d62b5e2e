/*
 * Classifies instruction messages and converts between stored codes, opcodes and protobuf oneof
 * cases. No state is kept between calls, and SwapAluOperands is the one function that writes to
 * its argument. Kinds and opcodes are mostly compared as plain numbers, so renumbering the schema
 * would change answers here without a compile error. Out-of-range input to a conversion ends the
 * process through Fatal, and several functions rely on that call not returning, because no return
 * statement follows it.
 */
#include "isa/instruction_queries.h"

#include <cmath>
#include <limits>

#include "absl/strings/str_cat.h"
#include "isa/instruction_text.h"
#include "support/check.h"

namespace korvex::isa {

int32_t InfeedTypeCode(const InfeedTypeProto& type) {
  // An unset oneof has case 0, which would come out as code -1 if it got past this test.
  if (type.type_case() == InfeedTypeProto::TYPE_NOT_SET) {
    Fatal("Infeed type is not set");
  }
  // Members are numbered from 1 and codes from 0: the virtual network member, case 4, becomes code
  // 3.
  return static_cast<int32_t>(type.type_case()) - 1;
}

int32_t InfeedTypeFromCode(int32_t code) {
  if (code < 0 || code > 3) Fatal(absl::StrCat("Bad infeed type code ", code));
  return code + 1;
}

int32_t OutfeedTypeCode(const OutfeedField7Proto& type) {
  if (type.type_case() == OutfeedField7Proto::TYPE_NOT_SET) {
    Fatal("Outfeed type is not set");
  }
  return static_cast<int32_t>(type.type_case()) - 1;
}

int32_t OutfeedTypeFromCode(int32_t code) {
  if (code < 0 || code > 2) Fatal(absl::StrCat("Bad outfeed type code ", code));
  return code + 1;
}

bool InstructionIsTensorOp(const InstructionProto& instruction) {
  const int kind = instruction.kind_case();
  if (kind == InstructionProto::KIND_NOT_SET) {
    Fatal(InstructionText(instruction));
  }
  // VerifierChecks::Instruction tests the same range by number, so the two must change together.
  return kind >= 20 && kind <= 25;
}

bool BundleSlotIsKind15Set(const InstructionProto& instruction) {
  if (!instruction.has_scalar_bundle()) return false;
  const ScalarBundleProto& bundle = instruction.scalar_bundle();
  return bundle.has_alu() && bundle.alu().opcode() == ALU_MOVE &&
         bundle.alu().y_is_immediate();
}

bool BundleSlotIsKind1(const InstructionProto& instruction) {
  return instruction.has_scalar_bundle() &&
         instruction.scalar_bundle().has_load() &&
         instruction.scalar_bundle().load().opcode() == LOAD_ABSOLUTE;
}

bool BundleSlotIsKind5(const InstructionProto& instruction) {
  return instruction.has_scalar_bundle() &&
         instruction.scalar_bundle().has_store() &&
         instruction.scalar_bundle().store().opcode() == STORE_DESCRIPTOR_WORD;
}

bool BundleSlotIsKind6(const InstructionProto& instruction) {
  return instruction.has_scalar_bundle() &&
         instruction.scalar_bundle().has_store() &&
         instruction.scalar_bundle().store().opcode() == ISSUE_DESCRIPTOR;
}

bool BundleHasFlaggedSlot(const InstructionProto& instruction) {
  if (!BundleSlotIsKind15Set(instruction) && !BundleSlotIsKind1(instruction)) {
    return false;
  }
  // An unset enum reads as its default, which need not be 0, so presence is tested as well as the
  // value.
  return instruction.has_patch() && instruction.patch().has_kind() &&
         instruction.patch().kind() != 0;
}

bool AluOpcodeInClassA(int32_t opcode) {
  // SwapAluOperands accepts all of these opcodes and maps them within the set, so a swapped
  // comparison is still in it.
  return (opcode >= 9 && opcode <= 14) || (opcode >= 23 && opcode <= 28) ||
         (opcode >= 32 && opcode <= 35);
}

bool AluOpcodeInClassB(int32_t opcode) {
  return opcode == 15 || opcode == 16 || opcode == 17 || opcode == 29;
}

// Rewrites both registers and the opcode together, or leaves all three alone and returns false.
// Less-than on registers 1 and 2 becomes greater-than on 2 and 1, which gives the same result.
bool SwapAluOperands(AluSlotProto& slot) {
  // An immediate has no place in x, which holds a register number.
  if (slot.y_is_immediate()) return false;
  int32_t mirrored;
  switch (slot.opcode()) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 20:
    case 23:
    case 24:
    case 36:
    case 37:
      mirrored = slot.opcode();
      break;
    // From here to opcode 35 each one maps to its partner and back, so a second swap restores it.
    case 11:
      mirrored = 12;
      break;
    case 12:
      mirrored = 11;
      break;
    case 13:
      mirrored = 14;
      break;
    case 14:
      mirrored = 13;
      break;
    case 25:
      mirrored = 26;
      break;
    case 26:
      mirrored = 25;
      break;
    case 27:
      mirrored = 28;
      break;
    case 28:
      mirrored = 27;
      break;
    case 32:
      mirrored = 33;
      break;
    case 33:
      mirrored = 32;
      break;
    case 34:
      mirrored = 35;
      break;
    case 35:
      mirrored = 34;
      break;
    default:
      return false;
  }
  // A slot with no y counts as reading register 0: an add with x 5 and no y ends with x 0 and y 5.
  const int32_t old_y =
      slot.y_case() == AluSlotProto::kYRegister ? slot.y_register() : 0;
  const int32_t old_x = slot.x_register();
  slot.set_x_register(old_y);
  slot.set_y_register(old_x);
  slot.set_opcode(static_cast<AluOpcode>(mirrored));
  return true;
}

int32_t OpcodeForIndex4(int32_t index) {
  // The order is not numeric: index 2 gives 22 and index 3 gives 21. IndexForOpcode21To24 holds
  // the inverse and must change with this table.
  static constexpr int32_t kOpcodes[4] = {23, 24, 22, 21};
  if (index < 0 || index > 3) Fatal(absl::StrCat("Bad mesh index ", index));
  return kOpcodes[index];
}

int32_t IndexForOpcode21To24(int32_t opcode) {
  switch (opcode) {
    case 21:
      return 3;
    case 22:
      return 2;
    case 23:
      return 0;
    case 24:
      return 1;
    default:
      Fatal(absl::StrCat("Not a mesh opcode: ", opcode));
  }
}

int32_t CheckedRange1To12(int32_t type) {
  if (type < 1 || type > 12) {
    Fatal(absl::StrCat("Bad tensor operation type ", type));
  }
  return type;
}

int32_t CheckedRange1To12B(int32_t type) { return CheckedRange1To12(type); }

int32_t ModeScaleFactor(int32_t mode) {
  switch (mode) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 4;
    default:
      Fatal(absl::StrCat("Bad sparse mode ", mode));
  }
}

bool IsaFieldKindInSetA(int32_t type) {
  return type == 1 || (type >= 4 && type <= 12);
}

bool IsaFieldKindInSetB(int32_t type) {
  return type == 1 || type == 2 || type == 3 || type == 4 || type == 6 ||
         type == 8 || type == 12;
}

bool IsKind2Or7(int32_t value) { return value == 2 || value == 7; }
bool IsKind2Or3(int32_t value) { return value == 2 || value == 3; }
bool IsKind3Or4(int32_t value) { return value == 3 || value == 4; }

bool RingReceiveIntoNarrow(const DmaInstructionField12Proto& ring) {
  return ring.has_row_value_first() &&
         ring.outfeed_part6().target_mode() != RANGE2_1;
}

int32_t VirtualChannelSendToken(const DmaInstructionProto& dma) {
  constexpr int32_t kTokenFlagB = 18;
  for (const SyncFlagConfigProto& config : dma.read_sync_flags()) {
    // The flag case is tested before the value, since tile_flag() reads as a default when another
    // member is set. Disabled entries do not count, and an empty list gives token 0.
    if (config.enabled() &&
        config.flag().flag_case() == SyncFlagUpdateProto::kTileFlag &&
        static_cast<int32_t>(config.flag().tile_flag()) == kTokenFlagB) {
      return 1;
    }
  }
  return 0;
}

bool IsUnusedOperandSlot(const TensorOperationField20Proto& operation) {
  switch (operation.cell_operator_case()) {
    case TensorOperationField20Proto::CELL_OPERATOR_NOT_SET:
      return true;
    case TensorOperationField20Proto::kCellOperatorA:
      return operation.cell_operator_a() != 1 &&
             operation.cell_operator_a() != 2;
    default:
      return false;
  }
}

bool OperandBIsKind2Or3(const TensorOperationField20Proto& operation) {
  switch (operation.activation_type_case()) {
    case TensorOperationField20Proto::kActivationDataType:
      return IsKind2Or3(operation.activation_data_type()) ||
             IsKind2Or3(operation.parameter_data_type());
    case TensorOperationField20Proto::kType11DataType:
      return false;
    default:
      Fatal("Activation type of a tensor operation is not set");
  }
}

bool QuantParamsNonTrivial(const TensorOperationField21Proto& nlu) {
  // A NaN scale or clamp equals nothing and so counts as non-trivial. Infinite clamps are the ones
  // that cut nothing off.
  return nlu.activation() != 0 || nlu.per_channel_scale() ||
         !(nlu.scale() == 1.0f) ||
         nlu.clamp_a() != std::numeric_limits<float>::infinity() ||
         nlu.clamp_b() != -std::numeric_limits<float>::infinity();
}

namespace {

int32_t MetaDesc(const InstructionField200Proto& annotation) {
  // Kind 3 becomes 2. An absent kind and kind 1 both give 0, so the result cannot tell them apart.
  return annotation.has_kind() ? annotation.kind() - 1 : 0;
}

int32_t MetaPosition(const InstructionField200Proto& annotation) {
  return annotation.has_part() ? annotation.part() - 1 : 0;
}

}  // namespace

FieldMeta MakeFieldMeta(const InstructionField200Proto& annotation) {
  FieldMeta meta;
  meta.desc = MetaDesc(annotation);
  meta.batch = annotation.value();
  meta.name = annotation.name();
  meta.position = MetaPosition(annotation);
  return meta;
}

bool HasFieldMeta(const InstructionField200Proto& annotation,
                  const FieldMeta& meta) {
  // These must stay the same four fields that MakeFieldMeta fills. The name comes last, so a
  // differing number settles the answer without a string comparison.
  return meta.desc == MetaDesc(annotation) &&
         meta.batch == annotation.value() &&
         meta.position == MetaPosition(annotation) &&
         meta.name == annotation.name();
}

}  // namespace korvex::isa
