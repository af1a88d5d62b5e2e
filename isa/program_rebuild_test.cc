#include "isa/program_rebuild.h"

#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "isa/instruction_list_fixups.h"
#include "isa/testing/instructions.h"
#include "isa/testing/random_programs.h"

namespace korvex::isa {
namespace {

// Random programs with nested loops and jumps both ways, some loops with a
// body that ends before them, every instruction named after its position.
std::vector<InstructionProto> NamedProgram(std::mt19937& random) {
  std::vector<InstructionProto> program =
      testing::RandomScalarProgram(random, 60);
  testing::AddLoopsEndingBefore(random, 16, program);
  const int32_t n = static_cast<int32_t>(program.size());
  for (int32_t j = 0; j < n; ++j) {
    program[j].set_name(absl::StrCat("original ", j));
  }
  return program;
}

// How many instructions go after each position, mostly none.
std::vector<int32_t> RandomCounts(std::mt19937& random, size_t n) {
  std::vector<int32_t> counts(n, 0);
  for (int32_t& count : counts) {
    if (std::uniform_int_distribution<int32_t>(0, 2)(random) == 0) {
      count = std::uniform_int_distribution<int32_t>(1, 3)(random);
    }
  }
  return counts;
}

InstructionProto Inserted(int32_t position, int32_t k) {
  InstructionProto instruction = testing::NopInstruction();
  instruction.set_name(absl::StrCat(position, ".", k));
  return instruction;
}

void ExpectSamePrograms(const std::vector<InstructionProto>& actual,
                        const std::vector<InstructionProto>& expected,
                        int round) {
  ASSERT_EQ(actual.size(), expected.size()) << "round " << round;
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].SerializeAsString(), expected[i].SerializeAsString())
        << "round " << round << ", instruction " << i;
  }
}

// During the walk every instruction reads as it was, moved or not; the
// result equals inserting everything in one rebuild.
TEST(ProgramRebuildTest, WalkReadsTheProgramAsItWasAndEqualsOneRebuild) {
  std::mt19937 random(55);
  for (int round = 0; round < 1500; ++round) {
    const std::vector<InstructionProto> original = NamedProgram(random);
    const int32_t n = static_cast<int32_t>(original.size());
    const std::vector<int32_t> counts = RandomCounts(random, original.size());
    std::vector<Insertion> insertions;
    for (int32_t p = 0; p < n; ++p) {
      if (counts[p] == 0) continue;
      insertions.push_back({p, {}});
      for (int32_t k = 0; k < counts[p]; ++k) {
        insertions.back().instructions.push_back(Inserted(p, k));
      }
    }
    std::vector<InstructionProto> expected = original;
    InsertInstructionsAfter(insertions, expected);

    std::vector<InstructionProto> program = original;
    const InstructionProto* data = program.data();
    ProgramRebuild rebuild(program, std::uniform_int_distribution<size_t>(
                                        0, original.size())(random));
    ASSERT_EQ(rebuild.size(), n);
    // Moved in runs up to each insertion, and sometimes further.
    int32_t moved = 0;
    for (int32_t i = 0; i < n; ++i) {
      for (int look = 0; look < 3; ++look) {
        const int32_t k =
            std::uniform_int_distribution<int32_t>(0, n - 1)(random);
        ASSERT_EQ(rebuild[k].name(), original[k].name())
            << "round " << round << ", " << moved << " moved";
      }
      if (counts[i] > 0 ||
          std::uniform_int_distribution<int32_t>(0, 3)(random) == 0) {
        // The next one alone, or a run.
        if (moved == i && i % 2 == 0) {
          rebuild.MoveNext();
        } else {
          rebuild.MoveThrough(i);
        }
        moved = i + 1;
      }
      for (int32_t k = 0; k < counts[i]; ++k) {
        rebuild.InsertAfterLastMoved() = Inserted(i, k);
      }
      ASSERT_EQ(rebuild.moved(), moved);
    }
    std::vector<int32_t> branches;
    for (int32_t j = 0; j < moved; ++j) {
      if (original[j].has_loop() || original[j].has_jump()) {
        branches.push_back(j);
      }
    }
    EXPECT_EQ(rebuild.moved_branches(), branches) << "round " << round;
    rebuild.Finish();
    // Without insertions the program stays where it was.
    EXPECT_EQ(program.data() == data, insertions.empty()) << "round " << round;
    ExpectSamePrograms(program, expected, round);
  }
}

// Undo part way or at the end gives the program back unchanged, and the
// rebuild then reads it as it is.
TEST(ProgramRebuildTest, UndoGivesTheProgramBack) {
  std::mt19937 random(56);
  for (int round = 0; round < 500; ++round) {
    const std::vector<InstructionProto> original = NamedProgram(random);
    const int32_t n = static_cast<int32_t>(original.size());
    const std::vector<int32_t> counts = RandomCounts(random, original.size());
    std::vector<InstructionProto> program = original;
    ProgramRebuild rebuild(program, 0);
    const int32_t stop = std::uniform_int_distribution<int32_t>(0, n)(random);
    for (int32_t i = 0; i < stop; ++i) {
      rebuild.MoveThrough(i);
      for (int32_t k = 0; k < counts[i]; ++k) {
        rebuild.InsertAfterLastMoved() = Inserted(i, k);
      }
    }
    rebuild.Undo();
    ExpectSamePrograms(program, original, round);
    EXPECT_EQ(rebuild.moved(), 0);
    EXPECT_TRUE(rebuild.moved_branches().empty());
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_EQ(&rebuild[k], &program[k]) << "round " << round;
    }
  }
}

TEST(ProgramRebuildDeathTest, MovingPastTheEndIsFatal) {
  std::vector<InstructionProto> program(3, testing::NopInstruction());
  ProgramRebuild rebuild(program, 0);
  rebuild.MoveThrough(1);
  EXPECT_DEATH(rebuild.MoveThrough(3), "");
}

}  // namespace
}  // namespace korvex::isa
