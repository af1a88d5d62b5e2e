#ifndef KORVEX_ISA_REACHING_WRITES_H_
#define KORVEX_ISA_REACHING_WRITES_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "isa/instruction_flow_graph.h"
#include "isa/program_operands.h"

// Which writes of each resource (a register, a descriptor word) can still be
// its value at each point of one program: forward reaching definitions over
// the flow graph, the least fixed point. An unpredicated write replaces the
// earlier writes of what it writes; a predicated one joins them.
//
// The fixed point is solved over the entry states of the flow graph's
// straight runs only, and a point inside a run is answered from the writes
// before it in its run, found in each resource's sorted list of writes. So
// the cost grows with the program's writes and branches, not with its
// length times its registers.

namespace korvex::isa {

class ReachingWrites {
 public:
  // Instruction indices, increasing, without repeats.
  using Writes = absl::InlinedVector<int32_t, 4>;

  // The writes are the operands of `role` (a write role); graph, runs and
  // operands describe one program and must outlive the object.
  ReachingWrites(const InstructionFlowGraph& graph, const StraightRuns& runs,
                 const ProgramOperands& operands, OperandRole role);

  int32_t size() const { return graph_->size(); }
  // The writes of `resource` reaching the point just after instruction
  // `index`.
  Writes After(int32_t index, int32_t resource) const;
  // The writes reaching the point just before instruction `index`: the
  // union over its flow predecessors.
  Writes Before(int32_t index, int32_t resource) const;
  // Every resource written somewhere, in increasing order.
  const OperandValueIndex& resources() const { return resources_; }

 private:
  // An entry state: (resource number, write), sorted.
  using State = std::vector<std::pair<int32_t, int32_t>>;
  // The writes of one resource inside one run that survive to its end: the
  // last unpredicated one and those after it (`kills`), or all of them.
  struct RunWrites {
    int32_t resource = 0;
    bool kills = false;
    int32_t first = 0;  // range of write_at_
    int32_t last = 0;
  };

  void CollectWrites();
  void SolveEntryStates();
  State ExitState(int32_t run) const;
  // The writes of resource number `resource` (operand value `value`) at
  // instructions before `index` are write_at_[write_begin_[resource] ..
  // result).
  const int32_t* WritesBefore(int32_t index, int32_t resource,
                              int32_t value) const;
  // Adds the writes reaching the end of run `run` that lie before `upper`
  // (one past the last write of the run to look at): the run's last
  // unpredicated write and those after it, or else all of them and what
  // enters the run.
  void AppendFrom(const int32_t* upper, int32_t run, int32_t resource,
                  Writes& writes) const;
  // Adds the writes reaching the point just after `index`.
  void AppendAfter(int32_t index, int32_t resource, int32_t value,
                   Writes& writes) const;

  const InstructionFlowGraph* graph_;
  const StraightRuns* runs_;
  const ProgramOperands* operands_;
  OperandRole role_;
  // The role reading what role_ writes.
  OperandRole read_role_;
  OperandValueIndex resources_;
  // Per resource number r, its writes write_at_[write_begin_[r] ..
  // write_begin_[r + 1]) in increasing order, and whether each is
  // predicated.
  std::vector<int32_t> write_begin_;
  std::vector<int32_t> write_at_;
  std::vector<uint8_t> write_predicated_;
  // For each operand of read_role_ (by its ProgramOperands index), how many
  // writes of its resource come before the reading instruction.
  std::unique_ptr<int32_t[]> prior_;
  // Per run, the RunWrites by resource number: run_writes_[begin[k] ..
  // begin[k + 1]).
  std::vector<int32_t> run_writes_begin_;
  std::vector<RunWrites> run_writes_;
  std::vector<State> entry_;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_REACHING_WRITES_H_
