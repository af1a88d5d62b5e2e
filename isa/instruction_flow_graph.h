#ifndef KORVEX_ISA_INSTRUCTION_FLOW_GRAPH_H_
#define KORVEX_ISA_INSTRUCTION_FLOW_GRAPH_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/types/span.h"
#include "isa/instruction.pb.h"

// The control flow of one program: for every instruction the indices it can
// be reached from and can continue to. An instruction falls through to the
// next unless it is an unconditional jump; a hardware loop adds the edge
// from the last instruction of its body back to the first; a jump adds the
// edge to its target. Only relative jumps of mode 0 are understood (fatal
// otherwise), and a loop end or jump target outside the program is fatal.

namespace korvex::isa {

// What the flow graph takes from each instruction of a program, read one
// instruction at a time, for callers that read the instructions for more
// in the same walk.
class FlowGraphReader {
 public:
  // A program of `size` instructions.
  explicit FlowGraphReader(int32_t size);
  // Reads instruction `index`; every instruction once, in order from 0.
  void Read(int32_t index, const InstructionProto& instruction);

 private:
  friend class InstructionFlowGraph;
  struct Branch {
    int32_t at;
    bool loop;
    int32_t other;  // the loop's last body instruction, or the jump target
  };
  int32_t size_;
  // Whether each instruction never falls through.
  std::vector<uint8_t> jumps_away_;
  // The loop and jump edges, in program order.
  std::vector<Branch> branches_;
};

class InstructionFlowGraph {
 public:
  // The program is read during construction only.
  explicit InstructionFlowGraph(const std::vector<InstructionProto>& program);
  // From a reader that has read every instruction.
  explicit InstructionFlowGraph(const FlowGraphReader& reader);

  int32_t size() const {
    return static_cast<int32_t>(successor_begin_.size()) - 1;
  }
  // Lists keep the order in which the edges were found; an index may repeat.
  absl::Span<const int32_t> Predecessors(int32_t index) const;
  // A copy of the successors; the last instruction's list ends with the
  // program's length, which stands for the exit.
  std::vector<int32_t> Successors(int32_t index) const;
  // The successors inside the program only, without the exit.
  absl::Span<const int32_t> SuccessorsInProgram(int32_t index) const;

 private:
  // Each node's list is the run [begin[i], begin[i + 1]) of one flat array,
  // so a graph of a large program costs a handful of allocations.
  std::vector<int32_t> predecessor_begin_;
  std::vector<int32_t> predecessors_;
  std::vector<int32_t> successor_begin_;
  std::vector<int32_t> successors_;
};

// The straight runs of a flow graph: an instruction continues the run of
// the one before it when that is its only predecessor and it is that one's
// only successor. Run k is [Start(k), Start(k + 1)).
class StraightRuns {
 public:
  explicit StraightRuns(const InstructionFlowGraph& graph);

  int32_t count() const { return static_cast<int32_t>(start_.size()) - 1; }
  int32_t Start(int32_t run) const { return start_[run]; }
  int32_t Of(int32_t index) const { return of_[index]; }

 private:
  std::vector<int32_t> start_;
  std::vector<int32_t> of_;
};

// One graph per program, built independently, in order.
std::vector<std::unique_ptr<InstructionFlowGraph>> MakeInstructionFlowGraphs(
    absl::Span<const std::vector<InstructionProto>> programs);

class ProgramOperands;
class ReachingWrites;

// Which descriptor-word stores can still be the value of each descriptor
// word after each instruction: a forward reaching-definitions analysis over
// the flow graph (ReachingWrites), run to a fixed point at construction. A
// store of word w replaces the earlier stores of w, unless it is
// predicated, when it only joins them.
class InstructionDataflow {
 public:
  // Word -> indices of the stores of that word that reach a point.
  using State = absl::flat_hash_map<int32_t, absl::flat_hash_set<int32_t>>;

  // The program is read during construction only.
  explicit InstructionDataflow(const std::vector<InstructionProto>& program);
  ~InstructionDataflow();

  int32_t size() const;
  // The stores that reach the point just after instruction `index`.
  State After(int32_t index) const;
  // After the last instruction; empty for an empty program.
  State EndState() const;

 private:
  std::unique_ptr<InstructionFlowGraph> graph_;
  std::unique_ptr<StraightRuns> runs_;
  std::unique_ptr<ProgramOperands> operands_;
  std::unique_ptr<ReachingWrites> stores_;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_FLOW_GRAPH_H_
