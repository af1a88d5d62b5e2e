/*
 * Checks dummy fence insertion by running the inserter in place over small hand-built programs and
 * then reading the program's size, the fence's name and masks, and the branch distances. The
 * helpers give tile and pipeline lists full length, because operations whose lists differ in
 * length end the process. An inserted fence is recognised by the name it inherits from the empty
 * fence.
 */
#include "program/dummy_fence_insertion.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::JumpInstruction;
using isa::testing::LoopInstruction;
using isa::testing::NopInstruction;
using ::testing::ElementsAre;

constexpr int kTiles = 4;
constexpr int kPipelines = 10;

// A sync-flag operation on the listed tiles waiting on the listed
// pipelines.
InstructionProto SyncOperation(std::initializer_list<int> tiles,
                               std::initializer_list<int> pipelines,
                               const std::string& name = "") {
  // Both lists get their full length before any entry is set, since the indexed setters only work
  // on entries that exist. Tiles {1} become false, true, false, false.
  InstructionProto instruction;
  instruction.set_name(name);
  for (int t = 0; t < kTiles; ++t) instruction.add_tile_enables(false);
  for (int t : tiles) instruction.set_tile_enables(t, true);
  isa::SyncFlagOperationProto& operation =
      *instruction.mutable_sync_flag_operation();
  for (int l = 0; l < kPipelines; ++l) operation.add_pipeline_mask(false);
  for (int l : pipelines) operation.set_pipeline_mask(l, true);
  return instruction;
}

// The template carries no tile list at all, while its pipeline mask keeps ten false entries. The
// tiles seen on an inserted fence therefore come from the insertion and not from here.
InstructionProto EmptyFence() {
  InstructionProto fence = SyncOperation({}, {}, "::fence");
  fence.clear_tile_enables();
  return fence;
}

// Gives the indices of the true entries in ascending order, so false, true, true reads as 1, 2 in
// a matcher.
std::vector<int> SetEntries(const google::protobuf::RepeatedField<bool>& list) {
  std::vector<int> set;
  for (int i = 0; i < list.size(); ++i) {
    if (list.Get(i)) set.push_back(i);
  }
  return set;
}

const std::vector<int> kAllPipelines = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(DummyFenceInsertionTest, WhichPairsNeedAFence) {
  struct Case {
    std::string name;
    InstructionProto first, second;
    bool fence;
  };
  const std::vector<Case> cases = {
      {"second waits on more", SyncOperation({0}, {1}), SyncOperation({0}, {2}),
       true},
      {"first waits on everything",
       SyncOperation({0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       SyncOperation({0}, {2}), false},
      {"no common tile", SyncOperation({0}, {1}), SyncOperation({1}, {2}),
       false},
      {"first covers the second", SyncOperation({0}, {1, 2}),
       SyncOperation({0}, {2}), false},
      {"second is no sync-flag operation", SyncOperation({0}, {1}),
       NopInstruction(), false},
  };
  // With two instructions a fence can only land between them: the program grows to three and the
  // fence sits at index 1, or it keeps its size of two.
  for (const Case& c : cases) {
    std::vector<InstructionProto> program = {c.first, c.second};
    InsertDummyFencesInProgram(EmptyFence(), program);
    ASSERT_EQ(program.size(), c.fence ? 3u : 2u) << c.name;
    if (c.fence) EXPECT_EQ(program[1].name(), "::fence") << c.name;
  }
  // The pair is the one from the first case, which does get a fence, so the unchanged size comes
  // from the `false` passed below.
  std::vector<std::vector<InstructionProto>> off = {
      {SyncOperation({0}, {1}), SyncOperation({0}, {2})}};
  InsertDummyFences(false, EmptyFence(), absl::MakeSpan(off));
  EXPECT_EQ(off[0].size(), 2u);
}

TEST(DummyFenceInsertionTest, OneFenceCoversEveryTriggeringSuccessor) {
  // A ends a loop body: its successors are B2 (through the back edge, tile
  // 1, pipeline 5) and B1 (tile 0, pipeline 2). A runs on tiles 0 and 1 and
  // waits on everything but 2 and 5.
  std::vector<InstructionProto> program = {
      LoopInstruction(3), SyncOperation({1}, {5}, "B2"), NopInstruction(),
      SyncOperation({0, 1}, {0, 1, 3, 4, 6, 7, 8, 9}, "A"),
      SyncOperation({0}, {2}, "B1")};
  InsertDummyFencesInProgram(EmptyFence(), program);
  ASSERT_EQ(program.size(), 6u);
  // A stood at index 3, so its fence is at 4. B2 contributes tile 1 and pipeline 5, B1 tile 0 and
  // pipeline 2, and the single fence carries both unions.
  const InstructionProto& fence = program[4];
  EXPECT_EQ(fence.name(), "::fence");
  EXPECT_THAT(SetEntries(fence.tile_enables()), ElementsAre(0, 1));
  EXPECT_THAT(SetEntries(fence.sync_flag_operation().pipeline_mask()),
              ElementsAre(2, 5));
  // The body grows from three to four instructions. With the old length the loop would turn back
  // right after A and the path to B2 would miss the fence.
  EXPECT_EQ(program[0].loop().body_length(), 4);  // the fence is inside
}

// The fence runs only where both operations run, and waits on everything
// the second waits on, the pipelines the first shares with it included.
TEST(DummyFenceInsertionTest, TheFenceTakesTheCommonTilesAndTheSecondsWaits) {
  std::vector<InstructionProto> program = {SyncOperation({0, 1}, {1}, "A"),
                                           SyncOperation({1, 2}, {1, 2}, "B")};
  InsertDummyFencesInProgram(EmptyFence(), program);
  ASSERT_EQ(program.size(), 3u);
  // Tile 0 runs only A and tile 2 only B, which leaves tile 1. Pipeline 2 alone triggers the
  // fence.
  EXPECT_THAT(SetEntries(program[1].tile_enables()), ElementsAre(1));
  EXPECT_THAT(SetEntries(program[1].sync_flag_operation().pipeline_mask()),
              ElementsAre(1, 2));
}

TEST(DummyFenceInsertionTest, SeveralFencesAndTheBranchesAroundThem) {
  // 0 jump to 6; 1 S1; 2 S2 (fence after 1); 3 S3 (fence after 2); 4 nop;
  // 5 jump back to 1; 6 nop.
  std::vector<InstructionProto> program = {
      JumpInstruction(6, true), SyncOperation({0}, {1}),
      SyncOperation({0}, {2}),  SyncOperation({0}, {3}),
      NopInstruction(),         JumpInstruction(-4, true),
      NopInstruction()};
  InsertDummyFencesInProgram(EmptyFence(), program);
  ASSERT_EQ(program.size(), 9u);
  EXPECT_EQ(program[2].name(), "::fence");
  EXPECT_EQ(program[4].name(), "::fence");
  // Targets are relative to the jump. The forward jump crosses both fences, 6 + 2 = 8, and the
  // back jump, now at index 7, still reaches S1 at 1, since 7 - 6 = 1.
  EXPECT_EQ(program[0].jump().target(), 8);
  EXPECT_EQ(program[7].jump().target(), -6);
}

TEST(DummyFenceInsertionDeathTest, MismatchedListsAreFatal) {
  // Three tile entries against the first operation's four. The insertion runs in the death test's
  // child process, which must exit with code 1.
  InstructionProto shorter = SyncOperation({0}, {2});
  shorter.mutable_tile_enables()->RemoveLast();
  std::vector<InstructionProto> program = {SyncOperation({0}, {1}), shorter};
  EXPECT_EXIT(InsertDummyFencesInProgram(EmptyFence(), program),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::program
