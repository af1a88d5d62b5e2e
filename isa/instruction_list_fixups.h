#ifndef KORVEX_ISA_INSTRUCTION_LIST_FIXUPS_H_
#define KORVEX_ISA_INSTRUCTION_LIST_FIXUPS_H_

#include <cstdint>

#include "isa/instruction.pb.h"

// Edits the program passes make to instruction lists that must keep their
// control flow intact.

namespace korvex::isa {

// Before `change` instructions are inserted right after instruction
// `position` (change > 0), or before instruction `position` is removed
// (change -1): relative jumps whose span crosses the point and loops whose
// body contains it are rewritten in place so they keep their targets. Every
// jump must be relative with mode 0 (fatal otherwise).
void AdjustJumpsForInsertion(int32_t position, int32_t change,
                             InstructionProto* instructions, int32_t count);

// Whether a 3-bit code is 4..7; a code of 8 or more is fatal.
bool IsUpperFourOfEight(uint32_t code);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_LIST_FIXUPS_H_
