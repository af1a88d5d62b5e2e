#ifndef KORVEX_ISA_INSTRUCTION_LIST_FIXUPS_H_
#define KORVEX_ISA_INSTRUCTION_LIST_FIXUPS_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/types/span.h"
#include "isa/instruction.pb.h"
#include "support/check.h"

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

// Keeps the target of `instruction`, at position `position` of a program of
// `size` instructions, when instructions are inserted into the program:
// inserted_before(k) (0 <= k <= size) tells how many go after the positions
// below k. A relative jump grows by what goes inside its span and a loop's
// body by what goes after the loop instruction up to the body's last
// instruction; a jump's target does not move for what goes after the target
// itself. Other instructions are left alone; every jump must be relative
// with mode 0 (fatal otherwise).
template <typename InsertedBefore>
void KeepBranchTarget(int64_t position, int64_t size,
                      const InsertedBefore& inserted_before,
                      InstructionProto& instruction) {
  auto before = [&](int64_t k) {
    return static_cast<int64_t>(
        inserted_before(std::clamp<int64_t>(k, 0, size)));
  };
  if (instruction.has_loop()) {
    LoopProto& loop = *instruction.mutable_loop();
    const int64_t length = loop.body_length();
    const int64_t grown =
        length >= 0 ? before(position + length + 1) - before(position) : 0;
    if (grown != 0) loop.set_body_length(static_cast<int32_t>(length + grown));
  } else if (instruction.has_jump()) {
    JumpProto& jump = *instruction.mutable_jump();
    KORVEX_CHECK(jump.relative() && jump.mode() == 0);
    const int64_t offset = jump.target();
    // A forward jump grows by the insertions after it and before its
    // target, a backward one by those after its target and before it.
    const int64_t shift = before(position + offset) - before(position);
    if (shift != 0) jump.set_target(static_cast<int32_t>(offset + shift));
  }
}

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
