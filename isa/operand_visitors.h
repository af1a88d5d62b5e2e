#ifndef KORVEX_ISA_OPERAND_VISITORS_H_
#define KORVEX_ISA_OPERAND_VISITORS_H_

#include <cstdint>

#include "absl/functional/function_ref.h"
#include "isa/instruction.pb.h"

namespace korvex::isa {

// Finds the register operands of an instruction without callers knowing the
// schema. The mapping visitors call `mapper` for each operand and store its
// result in place (the register allocator replaces virtual registers so);
// the callback variants report the same operands in the same order and
// change nothing.
//
//   A: predicate registers read     B: predicate registers written
//   C: scalar registers read        D: scalar registers written
using RegisterMapper = absl::FunctionRef<int32_t(int32_t)>;
using RegisterCallback = absl::FunctionRef<void(int32_t)>;

void MapInstructionOperandsA(RegisterMapper mapper,
                             InstructionProto& instruction);
void MapInstructionOperandsB(RegisterMapper mapper,
                             InstructionProto& instruction);
void MapInstructionOperandsC(RegisterMapper mapper,
                             InstructionProto& instruction);
void MapInstructionOperandsD(RegisterMapper mapper,
                             InstructionProto& instruction);

void MapInstructionOperandsWithCallbackA(RegisterCallback callback,
                                         const InstructionProto& instruction);
void MapInstructionOperandsWithCallbackB(RegisterCallback callback,
                                         const InstructionProto& instruction);
void MapInstructionOperandsWithCallbackC(RegisterCallback callback,
                                         const InstructionProto& instruction);
void MapInstructionOperandsWithCallbackD(RegisterCallback callback,
                                         const InstructionProto& instruction);

// Descriptor words: an issue reads words 0-3; a descriptor-word store
// writes the word named by its absolute address.
void MapInstructionIndices4(RegisterCallback callback,
                            const InstructionProto& instruction);
void MapInstructionKind30Index(RegisterCallback callback,
                               const InstructionProto& instruction);

// What an operand does: A to D above, then the descriptor words an issue
// reads and the word a descriptor-word store writes.
enum OperandRole : int {
  kPredicateRead = 0,
  kPredicateWrite = 1,
  kScalarRead = 2,
  kScalarWrite = 3,
  kDescriptorRead = 4,
  kDescriptorWrite = 5,
};
inline constexpr int kOperandRoles = 6;

// Every operand of the six roles in one walk, role by role in the order
// above and within a role in the order of its visitor.
void MapInstructionOperandsByRole(
    absl::FunctionRef<void(OperandRole, int32_t)> callback,
    const InstructionProto& instruction);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_OPERAND_VISITORS_H_
