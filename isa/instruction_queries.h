#ifndef KORVEX_ISA_INSTRUCTION_QUERIES_H_
#define KORVEX_ISA_INSTRUCTION_QUERIES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "isa/instruction.pb.h"

namespace korvex::isa {

// Type codes of infeeds and outfeeds as the encoder writes them. A message
// with no member set, or a code out of range, is a broken contract.
int32_t InfeedTypeCode(const InfeedTypeProto& type);
int32_t InfeedTypeFromCode(int32_t code);  // the oneof case
int32_t OutfeedTypeCode(const OutfeedField7Proto& type);
int32_t OutfeedTypeFromCode(int32_t code);  // the oneof case

// True for the tile instructions (kinds 20-25); an instruction without a
// kind is a broken contract.
bool InstructionIsTensorOp(const InstructionProto& instruction);

// Tests of scalar-bundle slots used by the program passes.
bool BundleSlotIsKind15Set(const InstructionProto& instruction);  // MOVE imm
bool BundleSlotIsKind1(const InstructionProto& instruction);  // LOAD_ABSOLUTE
bool BundleSlotIsKind5(const InstructionProto& instruction);  // descriptor word
bool BundleSlotIsKind6(
    const InstructionProto& instruction);  // issue descriptor
// A constant load (MOVE immediate or LOAD_ABSOLUTE) that carries a patch
// with a non-zero kind.
bool BundleHasFlaggedSlot(const InstructionProto& instruction);

// Comparisons, whose destination is a predicate register.
bool AluOpcodeInClassA(int32_t opcode);
// Single-operand opcodes, which have no x register.
bool AluOpcodeInClassB(int32_t opcode);
// Swaps the operands of a commutative or mirrored register-form slot so that
// a known value can move into y; returns whether it changed the slot.
bool SwapAluOperands(AluSlotProto& slot);

// Mesh sub-kind index 0-3 -> opcode 23, 24, 22, 21, and back.
int32_t OpcodeForIndex4(int32_t index);
int32_t IndexForOpcode21To24(int32_t opcode);
// A tensor-operation type 1-12 as its opcode; anything else is fatal.
int32_t CheckedRange1To12(int32_t type);
int32_t CheckedRange1To12B(int32_t type);
// 0 -> 0, 1 -> 1, 2 -> 2, 3 -> 4.
int32_t ModeScaleFactor(int32_t mode);

// Operation types with a `read` stream.
bool IsaFieldKindInSetA(int32_t type);
// Operation types with a parameter stream.
bool IsaFieldKindInSetB(int32_t type);
bool IsKind2Or7(int32_t value);
bool IsKind2Or3(int32_t value);
bool IsKind3Or4(int32_t value);
// A ring receive (DMA kinds 2 and 3) that writes narrow memory: it carries
// row values and counts no wide lines. On chips with virtual channels every
// receive carries row values; one into wide memory counts its lines.
bool RingReceiveIntoNarrow(const DmaInstructionField12Proto& ring);
// The ring token (0: tile flag 17, 1: flag 18) a send on virtual channels
// counts on at the tiles it lists: the one its read side is paced on. The
// channel-1 rows of a cache go out paced on flag 18 and their receivers
// count them there; every other send counts on flag 17.
int32_t VirtualChannelSendToken(const DmaInstructionProto& dma);
// No cell operator, or operator a other than 1 and 2.
bool IsUnusedOperandSlot(const TensorOperationField20Proto& operation);
// A floating-point activation or parameter format.
bool OperandBIsKind2Or3(const TensorOperationField20Proto& operation);
// The output stage does more than the identity.
bool QuantParamsNonTrivial(const TensorOperationField21Proto& nlu);

// What a linked address of the program refers to, as the loader reads it:
// the link kind, batch, layer name and position of an instruction's
// annotation, kind and position counted from 0.
struct FieldMeta {
  int32_t desc = 0;
  int32_t batch = 0;
  std::string name;
  int32_t position = 0;

  friend bool operator==(const FieldMeta& a, const FieldMeta& b) {
    return a.desc == b.desc && a.batch == b.batch && a.name == b.name &&
           a.position == b.position;
  }
  friend bool operator!=(const FieldMeta& a, const FieldMeta& b) {
    return !(a == b);
  }
};
// Field 1 - 1 (0 when absent), field 2, field 3, field 4 - 1 (0 when
// absent).
FieldMeta MakeFieldMeta(const InstructionField200Proto& annotation);
// Whether MakeFieldMeta(annotation) == meta, without building one.
bool HasFieldMeta(const InstructionField200Proto& annotation,
                  const FieldMeta& meta);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_QUERIES_H_
