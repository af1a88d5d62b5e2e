#ifndef KORVEX_ISA_PROGRAM_SUCCESSORS_H_
#define KORVEX_ISA_PROGRAM_SUCCESSORS_H_

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "isa/instruction.pb.h"
#include "isa/program_rebuild.h"

// The successors of a program's instructions without the whole flow graph,
// for a pass that walks the program in order and asks the successors of
// the instructions it meets: the instructions are read for their loops and
// jumps only as far as the questions reach, so the walk and this reading
// share one pass over the program. The edges and their order are those of
// InstructionFlowGraph::SuccessorsInProgram, and every branch is checked
// the same way (fatal on a jump that is not relative with mode 0, and on a
// loop end or jump target outside the program) by the time Finish returns.

namespace korvex::isa {

class ProgramSuccessors {
 public:
  using List = absl::InlinedVector<int32_t, 4>;

  // The program must stay alive and unchanged while this is used.
  explicit ProgramSuccessors(const std::vector<InstructionProto>& program);
  // The same for a program in the middle of a rebuild, read as it was.
  explicit ProgramSuccessors(const ProgramRebuild& program);

  int32_t size() const { return size_; }
  // The successors of instruction `index` inside the program. Only a loop
  // whose body ends before the loop instruction itself can add an edge
  // to an instruction already asked about; Finish tells.
  List SuccessorsInProgram(int32_t index) const;

  // Reads the rest of the program. False when a loop found after an
  // instruction was asked about adds an edge to it, so that an answer
  // given missed it; asking again now gives every edge.
  bool Finish() const;

 private:
  // Reads the instructions up to and including `index`.
  void ReadThrough(int32_t index) const;
  // Reads the loop or jump at `index`, if any.
  void Read(int32_t index) const;

  const InstructionProto& At(int32_t index) const {
    return rebuild_ != nullptr ? (*rebuild_)[index] : (*program_)[index];
  }

  // One of the two is set.
  const std::vector<InstructionProto>* program_ = nullptr;
  const ProgramRebuild* rebuild_ = nullptr;
  int32_t size_;
  // Reading happens on demand, behind the const questions.
  mutable int32_t read_ = 0;
  mutable int32_t highest_asked_ = -1;
  mutable bool missed_ = false;
  // Per instruction, whether some loop's body ends there; the loop
  // instructions of such ends, in program order.
  mutable std::vector<uint8_t> loop_end_;
  mutable absl::flat_hash_map<int32_t, absl::InlinedVector<int32_t, 1>>
      loops_ending_at_;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_PROGRAM_SUCCESSORS_H_
