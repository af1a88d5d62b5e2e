#ifndef KORVEX_ISA_INSTRUCTION_LIST_FIXUPS_H_
#define KORVEX_ISA_INSTRUCTION_LIST_FIXUPS_H_

#include <cstdint>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/types/span.h"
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

// Instructions to insert right after instruction `position` of a program.
struct Insertion {
  int32_t position = 0;
  std::vector<InstructionProto> instructions;
};

// Inserts every group right after its position in one rebuild of the
// program. Positions must be strictly increasing and inside the program
// (fatal otherwise). Each relative jump and loop grows by what was inserted
// inside its span, so the result equals inserting the groups one at a time
// from the last to the first with AdjustJumpsForInsertion: a loop's body
// takes in what is inserted after its last instruction, a jump's target
// does not move for what is inserted after the target itself.
void InsertInstructionsAfter(std::vector<Insertion> insertions,
                             std::vector<InstructionProto>& program);

// The same, with `count` instructions inserted after each point, each made
// in its final place by make(point, k, instruction) on an empty
// instruction (k = 0 .. count - 1), which saves building them apart.
struct InsertionPoint {
  int32_t position = 0;
  int32_t count = 0;
};
void InsertInstructionsAfter(
    absl::Span<const InsertionPoint> points,
    absl::FunctionRef<void(size_t, int32_t, InstructionProto&)> make,
    std::vector<InstructionProto>& program);

// Removes the instructions at the given positions (strictly increasing,
// inside the program; fatal otherwise) in one pass. Each relative jump and
// loop shrinks by what was removed inside its span, so the result equals
// removing them one at a time from the last to the first with
// AdjustJumpsForInsertion(position, -1, ...).
void RemoveInstructions(const std::vector<int32_t>& positions,
                        std::vector<InstructionProto>& program);

// Whether a 3-bit code is 4..7; a code of 8 or more is fatal.
bool IsUpperFourOfEight(uint32_t code);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_LIST_FIXUPS_H_
