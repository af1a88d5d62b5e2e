/*
 * Tests RegisterDefinitions on small chunks whose reaching writes can be worked out by hand: a
 * straight line, the same line with one write predicated, and a loop. The expected numbers are
 * instruction indices in the chunk, and the last test also covers the empty chunk and the
 * arguments that end the process.
 */
#include "program/register_definitions.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::AluInstruction;
using isa::testing::LoopInstruction;
using isa::testing::MoveImmediate;
using isa::testing::MoveRegister;
using isa::testing::NopInstruction;
using isa::testing::Predicated;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Runs the queries on one chunk twice, the second time with the write at 5 predicated, so only the
// effect of the predicate differs.
TEST(RegisterDefinitionsTest, StraightLineWritesReplaceOrJoin) {
  // 2 and 5 write r1; 3 compares into p2.
  std::vector<InstructionProto> chunk = {
      NopInstruction(),    NopInstruction(),
      MoveImmediate(1, 7), AluInstruction(isa::ALU_LESS, 2, 1, 4),
      NopInstruction(),    MoveImmediate(1, 8),
      NopInstruction()};
  {
    // Scoped so that this object is gone before chunk[5] changes below; the definitions are
    // computed for a chunk that stays as it is.
    RegisterDefinitions definitions(chunk);
    EXPECT_THAT(definitions.ReachingDefinitions(kScalarRegister, 6, 1),
                ElementsAre(5));
    // The point is just before 5, so the write at 5 itself does not count yet and 2 is still the
    // value.
    EXPECT_THAT(definitions.ReachingDefinitions(kScalarRegister, 5, 1),
                ElementsAre(2));
    EXPECT_THAT(definitions.ReachingDefinitions(kScalarRegister, 0, 1),
                IsEmpty());
    EXPECT_THAT(definitions.ReachingDefinitions(kPredicateRegister, 6, 2),
                ElementsAre(3));
    // The comparison writes no scalar register.
    EXPECT_THAT(definitions.ReachingDefinitions(kScalarRegister, 6, 2),
                IsEmpty());
    EXPECT_TRUE(definitions.UniqueReachingDefinition(kScalarRegister, 6, 1, 5));
    EXPECT_FALSE(
        definitions.UniqueReachingDefinition(kScalarRegister, 6, 1, 2));
    // Just after instruction 5 its own write reaches, at the end too.
    EXPECT_THAT(definitions.DefinitionsAfter(kScalarRegister, 5, 1),
                ElementsAre(5));
    EXPECT_THAT(definitions.DefinitionsAfter(kScalarRegister, 4, 1),
                ElementsAre(2));
    EXPECT_THAT(definitions.EndDefinitions(kScalarRegister, 1), ElementsAre(5));
    EXPECT_THAT(definitions.EndState(kScalarRegister),
                ElementsAre(Pair(1, ElementsAre(5))));
  }
  // The write at 5 may now be skipped, so r1 can hold the value from 2 or from 5 afterwards, and
  // neither is the unique definition.
  chunk[5] = Predicated(chunk[5]);
  RegisterDefinitions definitions(chunk);
  EXPECT_THAT(definitions.ReachingDefinitions(kScalarRegister, 6, 1),
              ElementsAre(2, 5));
  EXPECT_FALSE(definitions.UniqueReachingDefinition(kScalarRegister, 6, 1, 5));
  EXPECT_FALSE(definitions.UniqueReachingDefinition(kScalarRegister, 6, 1, 2));
}

TEST(RegisterDefinitionsTest, WritesComeBackThroughALoop) {
  // 0 r1 = 1; 1 loop over 2..3; 2 r2 = r1; 3 r1 = r1 + 1.
  const std::vector<InstructionProto> chunk = {
      MoveImmediate(1, 1), LoopInstruction(2), MoveRegister(2, 1),
      AluInstruction(isa::ALU_ADD, 1, 1, 1, true)};
  RegisterDefinitions definitions(chunk);
  // On the first pass r1 comes from 0, on later passes from 3.
  EXPECT_THAT(definitions.ReachingDefinitions(kScalarRegister, 2, 1),
              ElementsAre(0, 3));
  // Instruction 2 writes only r2, so the same two writes of r1 are still there at 3.
  EXPECT_THAT(definitions.ReachingDefinitions(kScalarRegister, 3, 1),
              ElementsAre(0, 3));
  // The move at 2 is the only write of r2, and nothing after it in the body replaces it.
  EXPECT_THAT(definitions.EndState(kScalarRegister).at(2), ElementsAre(2));
  // The last instruction's own write is the one left at the end.
  EXPECT_THAT(definitions.EndDefinitions(kScalarRegister, 1), ElementsAre(3));

  const std::vector<InstructionProto> empty;
  EXPECT_THAT(RegisterDefinitions(empty).EndState(kScalarRegister), IsEmpty());
  // The chunk has instructions 0 to 3, so 4 is one past the last.
  EXPECT_EXIT(definitions.ReachingDefinitions(kScalarRegister, 4, 1),
              ::testing::ExitedWithCode(1), "");
  // The index is valid here; it is the kind that is refused.
  EXPECT_EXIT(definitions.ReachingDefinitions(kDescriptorField, 1, 1),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::program
