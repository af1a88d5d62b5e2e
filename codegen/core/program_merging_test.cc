/*
 * Checks the folding of programs by giving each instruction its program's original index as a
 * name. After a merge, the names in a program show which programs went into it and in what order.
 * Loop grouping is tested separately on plain indices, and broken contracts are tested by
 * expecting the process to exit with code 1.
 */
#include "codegen/core/program_merging.h"

#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using Edges = absl::flat_hash_map<int32_t, absl::flat_hash_set<int32_t>>;

// Programs 0 .. n - 1, program i holding one instruction named "i".
std::vector<Program> NamedPrograms(int n) {
  std::vector<Program> programs(n);
  for (int i = 0; i < n; ++i) {
    programs[i].emplace_back().set_name(std::to_string(i));
  }
  return programs;
}

std::vector<std::string> Names(const Program& program) {
  std::vector<std::string> names;
  for (const isa::InstructionProto& instruction : program) {
    names.push_back(instruction.name());
  }
  return names;
}

CompilerOptions TwoThreads() {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  return options;
}

TEST(ProgramMergingTest, ThreadProgramsFoldIntoThePreviousThreads) {
  testing::ContextFixture f(isa::testing::FirstGenerationChip(), TwoThreads());
  // Five is the smallest count accepted for two threads, since more than 2 * 2 programs are
  // needed. Program 0 lies before both sets of thread programs and stays as it was.
  f->programs() = NamedPrograms(5);
  MergeThreadPrograms(f.context());
  ASSERT_EQ(f->programs().size(), 3u);
  EXPECT_THAT(Names(f->programs()[0]), ElementsAre("0"));
  EXPECT_THAT(Names(f->programs()[1]), ElementsAre("1", "3"));
  EXPECT_THAT(Names(f->programs()[2]), ElementsAre("2", "4"));

  f->programs() = NamedPrograms(4);
  // Four programs are not more than 2 * 2, so the check ends the process.
  EXPECT_EXIT(MergeThreadPrograms(f.context()), ExitedWithCode(1), "");

  // One thread: the last program joins the one before.
  testing::ContextFixture one;
  one->programs() = NamedPrograms(3);
  MergeThreadPrograms(one.context());
  EXPECT_THAT(Names(one->programs()[1]), ElementsAre("1", "2"));
}

TEST(ProgramMergingTest, GroupStartsOfLoopEdges) {
  struct Case {
    const char* what;
    Edges edges;
    int32_t n;
    std::vector<int32_t> starts;
  };
  // Edges map a back-edge program to its entry programs. In "one loop", {4, {2}} covers 2 to 4, so
  // with n = 6 the starts are 0, 1, 2 and 5.
  const Case cases[] = {
      {"no loops", {}, 4, {0, 1, 2, 3}},
      {"one loop", {{4, {2}}}, 6, {0, 1, 2, 5}},
      {"loops touching at 4", {{4, {2}}, {6, {4}}}, 8, {0, 1, 2, 7}},
      // Six pairs of loops touching at one program: whichever of a pair
      // the hash map yields first, the two merge.
      {"touching pairs",
       {{3, {1}},
        {5, {3}},
        {9, {7}},
        {11, {9}},
        {15, {13}},
        {17, {15}},
        {21, {19}},
        {23, {21}},
        {27, {25}},
        {29, {27}},
        {33, {31}},
        {35, {33}}},
       37,
       {0, 1, 6, 7, 12, 13, 18, 19, 24, 25, 30, 31, 36}},
      {"loops a program apart", {{4, {2}}, {6, {5}}}, 8, {0, 1, 2, 5, 7}},
      {"nested and overlapping", {{5, {1, 3}}, {7, {4}}}, 9, {0, 1, 8}},
      {"equal ends", {{3, {3}}}, 5, {0, 1, 2, 3, 4}},
      {"entry after the key", {{2, {4}}}, 6, {0, 1, 2, 5}},
      {"beyond the last program", {{10, {2}}}, 6, {0, 1, 2}},
      {"no programs", {{4, {2}}}, 0, {}},
  };
  // Two cases mark the limits of merging: 2..4 and 5..6 share no index and stay two groups, while
  // 1..5, 3..5 and 4..7 become 1..7. An edge reaching past the last program, 2..10 with n = 6,
  // makes 2 the final start.
  for (const Case& c : cases) {
    EXPECT_THAT(LoopProgramGroupStarts(c.n, c.edges),
                ElementsAreArray(c.starts))
        << c.what;
  }
}

TEST(ProgramMergingTest, GroupsBecomeOneProgramEach) {
  std::vector<Program> programs = NamedPrograms(6);
  // Groups 0 to 2 already start at their own index and stay in place; program 5 moves down to slot
  // 3.
  MergeProgramGroups({0, 1, 2, 5}, &programs);
  ASSERT_EQ(programs.size(), 4u);
  EXPECT_THAT(Names(programs[2]), ElementsAre("2", "3", "4"));
  EXPECT_THAT(Names(programs[3]), ElementsAre("5"));

  // A group that does not start at its own index moves down whole.
  programs = NamedPrograms(5);
  // No group covers program 0, so its instruction is dropped when the group starting at 1 takes
  // slot 0.
  MergeProgramGroups({1, 3}, &programs);
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_THAT(Names(programs[0]), ElementsAre("1", "2"));
  EXPECT_THAT(Names(programs[1]), ElementsAre("3", "4"));
}

TEST(ProgramMergingDeathTest, BrokenGroupStarts) {
  std::vector<Program> programs = NamedPrograms(4);
  // Each exit happens in a child process, so `programs` keeps its four entries for the cases that
  // follow.
  EXPECT_EXIT(MergeProgramGroups({0, 1}, nullptr), ExitedWithCode(1), "");
  EXPECT_EXIT(MergeProgramGroups({}, &programs), ExitedWithCode(1), "");
  // The start 4 equals the program count, one past the last valid index.
  EXPECT_EXIT(MergeProgramGroups({0, 4}, &programs), ExitedWithCode(1), "");
  // The repeated 2 would make an empty group, which the check that first is below stop rejects.
  EXPECT_EXIT(MergeProgramGroups({0, 2, 2}, &programs), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
