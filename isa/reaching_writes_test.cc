/*
 * Checks ReachingWrites against a deliberately simple dataflow solver on seeded random programs.
 * For each program the test builds one flow graph, and for each of three write roles it compares
 * After and Before at every instruction with the sets the solver derived. Both sides read the same
 * InstructionFlowGraph, so the comparison covers how writes travel along its edges, not the edges
 * themselves.
 */
#include "isa/reaching_writes.h"

#include <map>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_flow_graph.h"
#include "isa/operand_visitors.h"
#include "isa/program_operands.h"
#include "isa/testing/random_programs.h"

namespace korvex::isa {
namespace {

// Reaching writes computed instruction by instruction to a fixed point,
// as plainly as possible: state[i][resource] after each instruction.
using Plain = std::vector<std::map<int32_t, std::set<int32_t>>>;

// Sweeps the program until a whole pass changes nothing. Sets start empty, and each step either
// adds writers or settles on the writer itself, so the sweep ends even with loops.
Plain PlainReachingWrites(const std::vector<InstructionProto>& program,
                          const InstructionFlowGraph& graph, OperandRole role) {
  const int32_t n = static_cast<int32_t>(program.size());
  Plain after(n);
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t j = 0; j < n; ++j) {
      std::map<int32_t, std::set<int32_t>> state = after[j];
      for (int32_t p : graph.Predecessors(j)) {
        // The state already starts from after[j], so merging a self-edge would add nothing.
        if (p == j) continue;
        for (const auto& [resource, writes] : after[p]) {
          state[resource].insert(writes.begin(), writes.end());
        }
      }
      MapInstructionOperandsByRole(
          [&](OperandRole written, int32_t resource) {
            if (written != role) return;
            std::set<int32_t>& writes = state[resource];
            // A predicated write may not happen, so earlier writers stay. With a write at 2
            // followed by one at 5, the set is {5} if 5 is unpredicated and {2, 5} if it is
            // predicated.
            if (!program[j].has_predicate()) writes.clear();
            writes.insert(j);
          },
          program[j]);
      if (state != after[j]) {
        after[j] = std::move(state);
        changed = true;
      }
    }
  }
  return after;
}

std::set<int32_t> AsSet(const ReachingWrites::Writes& writes) {
  return std::set<int32_t>(writes.begin(), writes.end());
}

// Run by run with point queries, the writes reaching each point are those
// of the plain fixed point, before and after every instruction, for every
// kind of resource, on programs with loops, jumps and predicated writes.
TEST(ReachingWritesTest, EqualThePlainFixedPoint) {
  std::mt19937 random(40);
  for (int round = 0; round < 300; ++round) {
    const std::vector<InstructionProto> program =
        testing::RandomScalarProgram(random, 40);
    const InstructionFlowGraph graph(program);
    const StraightRuns runs(graph);
    const ProgramOperands operands(program);
    for (OperandRole role : {kScalarWrite, kPredicateWrite, kDescriptorWrite}) {
      const ReachingWrites writes(graph, runs, operands, role);
      const Plain plain = PlainReachingWrites(program, graph, role);
      const int32_t n = static_cast<int32_t>(program.size());
      for (int32_t i = 0; i < n; ++i) {
        // The generator picks destinations up to 5, so 6 also covers a resource that is never a
        // destination.
        for (int32_t resource = 0; resource < 7; ++resource) {
          auto it = plain[i].find(resource);
          const std::set<int32_t> after =
              it == plain[i].end() ? std::set<int32_t>() : it->second;
          ASSERT_EQ(AsSet(writes.After(i, resource)), after)
              << "round " << round << " role " << role << " at " << i;
          std::set<int32_t> before;
          // A self-edge counts here, since a write at i reaches its own entry on the next pass.
          // Without predecessors the set is empty.
          for (int32_t p : graph.Predecessors(i)) {
            auto from = plain[p].find(resource);
            if (from != plain[p].end()) {
              before.insert(from->second.begin(), from->second.end());
            }
          }
          ASSERT_EQ(AsSet(writes.Before(i, resource)), before)
              << "round " << round << " role " << role << " at " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvex::isa
