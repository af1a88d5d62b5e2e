#ifndef KORVEX_ISA_INSTRUCTION_FLOW_GRAPH_H_
#define KORVEX_ISA_INSTRUCTION_FLOW_GRAPH_H_

#include <cstdint>
#include <vector>

#include "isa/instruction.pb.h"

// The control flow of one program: for every instruction the indices it can
// be reached from and can continue to. An instruction falls through to the
// next unless it is an unconditional jump; a hardware loop adds the edge
// from the last instruction of its body back to the first; a jump adds the
// edge to its target. Only relative jumps of mode 0 are understood (fatal
// otherwise), and a loop end or jump target outside the program is fatal.

namespace korvex::isa {

class InstructionFlowGraph {
 public:
  // The program is read during construction only.
  explicit InstructionFlowGraph(const std::vector<InstructionProto>& program);

  int32_t size() const { return static_cast<int32_t>(successors_.size()); }
  // Lists keep the order in which the edges were found; an index may repeat.
  const std::vector<int32_t>& Predecessors(int32_t index) const;
  // A copy of the successors; the last instruction's list ends with the
  // program's length, which stands for the exit.
  std::vector<int32_t> Successors(int32_t index) const;

 private:
  std::vector<std::vector<int32_t>> predecessors_;
  std::vector<std::vector<int32_t>> successors_;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_FLOW_GRAPH_H_
