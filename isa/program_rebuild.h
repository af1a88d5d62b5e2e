#ifndef KORVEX_ISA_PROGRAM_REBUILD_H_
#define KORVEX_ISA_PROGRAM_REBUILD_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "isa/instruction.pb.h"
#include "support/check.h"

// Insertion into a program during one forward walk over it, for a pass that
// decides what goes after each instruction from the instruction and its
// successors: from the first insertion on, every instruction moves once, in
// order, into a new buffer, and what is inserted after it is made right
// there. The walk reads each instruction of the program as it was, wherever
// it lies now (the ones not moved yet in the program, the moved ones in the
// new buffer), so that deciding and moving share one pass over the program.
// Jumps and loops keep their offsets until Finish, which grows each one by
// what was inserted inside its span, exactly as InsertInstructionsAfter
// does. Without any insertion nothing moves.

namespace korvex::isa {

class ProgramRebuild {
 public:
  // Once something moves, room is kept for `expected_insertions`; more is
  // fine, at the cost of moving the new buffer once more.
  ProgramRebuild(std::vector<InstructionProto>& program,
                 size_t expected_insertions);

  // The instructions of the program as it was.
  int32_t size() const { return size_; }
  const InstructionProto& operator[](int32_t index) const {
    if (index >= moved_) return unmoved_[index];
    return placed_[index + InsertedBefore(index)];
  }
  // How many instructions have moved.
  int32_t moved() const { return moved_; }

  // The original positions of the jumps and loops moved, increasing.
  const std::vector<int32_t>& moved_branches() const { return branches_; }

  // Moves the instructions up to and including `index` that have not moved
  // yet to their final places.
  void MoveThrough(int32_t index);
  // Moves the next instruction to its final place.
  void MoveNext() {
    KORVEX_CHECK(moved_ < size_);
    InstructionProto& instruction = program_[moved_];
    if (instruction.has_loop() || instruction.has_jump()) {
      branches_.push_back(moved_);
      branch_places_.push_back(static_cast<int32_t>(placed_.size()));
    }
    placed_.push_back(std::move(instruction));
    ++moved_;
  }

  // A new, empty instruction after the last one moved and what was already
  // inserted after it.
  InstructionProto& InsertAfterLastMoved();

  // At the end of the walk: moves the rest, shifts the jumps and loops and
  // puts the result in the program; leaves the program alone when nothing
  // was inserted.
  void Finish();
  // Puts the instructions moved so far back in the program, unchanged, and
  // drops what was inserted: the program is as it was before the walk.
  void Undo();

 private:
  // The instructions inserted after positions below `index`.
  int32_t InsertedBefore(int32_t index) const;
  // Grows each jump and loop moved by what was inserted inside its span.
  void KeepBranchTargets();

  std::vector<InstructionProto>& program_;
  size_t expected_insertions_;
  const InstructionProto* unmoved_;
  int32_t size_;
  int32_t moved_ = 0;
  std::vector<InstructionProto> placed_;
  // The positions something was inserted after, increasing, and how many
  // instructions were inserted after each of them and all before it.
  std::vector<int32_t> positions_;
  std::vector<int32_t> inserted_through_;
  // How many points lay below the index of the last question.
  mutable size_t below_last_ = 0;
  // The original positions of the jumps and loops moved, and their places
  // in the new buffer.
  std::vector<int32_t> branches_;
  std::vector<int32_t> branch_places_;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_PROGRAM_REBUILD_H_
