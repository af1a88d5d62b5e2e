/*
 * Puts the same questions to ChunkAccesses and to separately built isa and tiles analyses, and
 * requires equal answers. Each round builds one random chunk, renumbers it, constructs both sides
 * from the finished chunk, then lists the questions, shuffles them and compares one by one. A kind
 * number (0 scalar, 1 predicate, 2 descriptor) ties the role tables, the end sets and the calls
 * together. A second test pins down the answers for a chunk without instructions.
 */
#include "program/chunk_accesses.h"

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_flow_graph.h"
#include "isa/operand_visitors.h"
#include "isa/program_operands.h"
#include "isa/reaching_writes.h"
#include "isa/testing/random_programs.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::program {
namespace {

// Reaching writes and liveness equal those of the whole-program analyses,
// asked in random order (the searches start where the last one ended) on
// random programs with loops, jumps both ways and predicated writes. Every
// other program has its registers renumbered to straddle 256, past which
// the walk notes nothing and the lists answer alone.
TEST(ChunkAccessesTest, RandomProgramsMatchTheWholeAnalyses) {
  std::mt19937 random(4242);
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  // Indexed by kind, so the order here must match the kind numbers passed to ChunkAccesses.
  constexpr std::array<isa::OperandRole, 3> kWriteRoles = {
      isa::kScalarWrite, isa::kPredicateWrite, isa::kDescriptorWrite};
  // Has no entry for kind 2, which is why read questions are made for kinds 0 and 1 alone.
  constexpr std::array<isa::OperandRole, 2> kReadRoles = {isa::kScalarRead,
                                                          isa::kPredicateRead};
  int64_t questions = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    Chunk chunk = isa::testing::RandomScalarProgram(random, 40);
    // With 252, register 3 becomes 255 and register 4 becomes 256, so one program uses both sides
    // of the limit.
    const int32_t shift = round % 2 == 0 ? 0 : 252;
    // Must finish before the graph, the operands and the accesses are built below, since they are
    // all constructed from the renumbered chunk.
    for (isa::InstructionProto& instruction : chunk) {
      const auto renumber = [&](int32_t reg) { return reg + shift; };
      isa::MapInstructionOperandsA(renumber, instruction);
      isa::MapInstructionOperandsB(renumber, instruction);
      isa::MapInstructionOperandsC(renumber, instruction);
      isa::MapInstructionOperandsD(renumber, instruction);
    }
    const int32_t n = static_cast<int32_t>(chunk.size());
    const isa::InstructionFlowGraph graph(chunk);
    const isa::StraightRuns runs(graph);
    const isa::ProgramOperands operands(chunk);
    std::array<std::set<int32_t>, 3> ends;
    for (std::set<int32_t>& end : ends) {
      for (int32_t reg = 0; reg <= 6; ++reg) {
        // Each register is live at the end with a chance of one in three.
        if (pick(0, 2) == 0) end.insert(reg + shift);
      }
    }
    // The end sets are passed predicate first, then scalar, unlike the order of the kinds.
    const tiles::InstructionLiveness liveness(graph, operands, ends[1], ends[0],
                                              ends[2]);
    const ChunkAccesses accesses(chunk);
    ASSERT_EQ(accesses.size(), n);

    // Every question: {what, kind, index, resource}; what 0 before, 1
    // after, 2 reads, 3 live before, 4 live after.
    std::vector<std::tuple<int, int, int32_t, int32_t>> asked;
    for (int kind = 0; kind < 3; ++kind) {
      // Descriptor words keep their numbers.
      const int32_t first = kind == 2 ? -1 : shift - 1;
      for (int32_t value = first; value <= first + 8; ++value) {
        // Position n lies past the last instruction, where only "live before" has a meaning.
        for (int32_t i = 0; i <= n; ++i) {
          if (i < n) {
            asked.push_back({0, kind, i, value});
            asked.push_back({1, kind, i, value});
          }
          if (kind < 2) {
            if (i < n) asked.push_back({2, kind, i, value});
            asked.push_back({3, kind, i, value});
            if (i < n) asked.push_back({4, kind, i, value});
          }
        }
      }
    }
    std::shuffle(asked.begin(), asked.end(), random);
    std::array<std::unique_ptr<isa::ReachingWrites>, 3> writes;
    for (int kind = 0; kind < 3; ++kind) {
      writes[kind] = std::make_unique<isa::ReachingWrites>(
          graph, runs, operands, kWriteRoles[kind]);
    }
    for (const auto& [what, kind, i, value] : asked) {
      ++questions;
      // ChunkAccesses is told with each question whether the value is live at the end, while the
      // liveness analysis got the whole sets when built.
      const bool end = ends[kind].count(value) > 0;
      switch (what) {
        case 0:
          ASSERT_EQ(accesses.Before(kind, i, value),
                    writes[kind]->Before(i, value))
              << "before " << i << " kind " << kind << " of " << value;
          break;
        case 1:
          ASSERT_EQ(accesses.After(kind, i, value),
                    writes[kind]->After(i, value))
              << "after " << i << " kind " << kind << " of " << value;
          break;
        case 2:
          ASSERT_EQ(accesses.Reads(kind, i, value),
                    operands.Has(kReadRoles[kind], i, value))
              << "reads " << i << " kind " << kind << " of " << value;
          break;
        case 3:
          ASSERT_EQ(accesses.IsLiveBefore(kind, i, value, end),
                    liveness.IsLiveBefore(kind, i, value))
              << "live before " << i << " kind " << kind << " of " << value;
          break;
        // Only 4 is left here, live after the instruction.
        default:
          ASSERT_EQ(accesses.IsLiveAt(kind, i, value, end),
                    liveness.IsLiveAt(kind, i, value))
              << "live after " << i << " kind " << kind << " of " << value;
          break;
      }
    }
    for (int kind = 0; kind < 3; ++kind) {
      for (int32_t value = 0; value <= 6; ++value) {
        const int32_t resource = kind == 2 ? value : value + shift;
        // Relies on n being at least 1, as the end is compared with the state after the last
        // instruction.
        ASSERT_EQ(accesses.AtEnd(kind, resource),
                  writes[kind]->After(n - 1, resource));
      }
    }
  }
  // Guards against passing on nearly empty programs: an instruction adds 108 questions and the end
  // position 18, so 400 rounds need a little over two instructions each on average.
  EXPECT_GT(questions, 100000);
}

TEST(ChunkAccessesTest, EmptyChunk) {
  const ChunkAccesses accesses(Chunk{});
  EXPECT_EQ(accesses.size(), 0);
  EXPECT_TRUE(accesses.launches().empty());
  EXPECT_TRUE(accesses.AtEnd(kScalarRegister, 1).empty());
  // Position 0 is already the end here, so the answer is just the flag passed in.
  EXPECT_TRUE(accesses.IsLiveBefore(kScalarRegister, 0, 1, true));
  EXPECT_FALSE(accesses.IsLiveBefore(kScalarRegister, 0, 1, false));
}

}  // namespace
}  // namespace korvex::program
