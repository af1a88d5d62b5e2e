/*
 * Drives the hoisting frame with a scripted pass whose candidates and targets are fixed tables, so
 * each test decides which insertions happen. Constructing a ScriptedHoister runs the whole pass,
 * and the tests then read the edited chunks by name, position and branch offset. The last test
 * gives no candidates and calls the exposed insertion and mapping methods by hand, to check the
 * index arithmetic and the fatal order rule.
 */
#include "program/instruction_hoister.h"

#include <map>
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

InstructionProto Named(const std::string& name) {
  InstructionProto instruction = isa::testing::NopInstruction();
  instruction.set_name(name);
  return instruction;
}

InstructionProto SyncOperation(const std::string& name) {
  InstructionProto instruction;
  instruction.set_name(name);
  instruction.mutable_sync_flag_operation();
  return instruction;
}

// Hoists each listed candidate to its scripted target, inserting `copies`
// copies of the candidate there.
class ScriptedHoister : public InstructionHoister {
 public:
  ScriptedHoister(ChunkSpan chunks, int32_t mode,
                  std::vector<HoistCandidate> candidates,
                  std::map<ProgramLocation, ProgramLocation> targets,
                  int copies = 1)
      : InstructionHoister(chunks, mode),
        candidates_(std::move(candidates)),
        targets_(std::move(targets)),
        copies_(copies) {
    // Run has to start here: the overrides read candidates_, targets_ and copies_, which are built
    // only after the base constructor returns.
    Run();
  }

  using InstructionHoister::InsertAfter;
  using InstructionHoister::MapToCurrent;

 private:
  std::vector<HoistCandidate> CollectCandidates() override {
    return candidates_;
  }
  std::optional<ProgramLocation> FindTarget(
      const HoistCandidate& candidate) override {
    auto it = targets_.find(candidate.location);
    // A candidate without a scripted target stays out of the plan.
    if (it == targets_.end()) return std::nullopt;
    return it->second;
  }
  void Apply(const HoistPlanEntry& entry) override {
    // Plan entries hold initial locations, and an insertion applied before this one may have
    // pushed the candidate back. The instruction is copied out first, because growing the chunk
    // invalidates references into it.
    const InstructionProto original =
        InstructionAt(chunks(), MapToCurrent(entry.candidate));
    // The original is not removed, so a hoisted name shows up again at its old place.
    InsertAfter(std::vector<InstructionProto>(copies_, original), entry.target);
  }

  std::vector<HoistCandidate> candidates_;
  std::map<ProgramLocation, ProgramLocation> targets_;
  int copies_;
};

std::vector<std::string> Names(const Chunk& chunk) {
  std::vector<std::string> names;
  for (const InstructionProto& instruction : chunk) {
    names.push_back(instruction.name());
  }
  return names;
}

TEST(InstructionHoisterTest, ModeZeroChangesNothing) {
  std::vector<Chunk> chunks = {{SyncOperation("s"), Named("a")}};
  const std::vector<Chunk> before = chunks;
  // The candidate has a valid target, so in any other mode a copy of "a" would follow "s".
  ScriptedHoister(absl::MakeSpan(chunks), 0, {{{0, 1}, 1}}, {{{0, 1}, {0, 0}}});
  EXPECT_EQ(Names(chunks[0]), Names(before[0]));
}

TEST(InstructionHoisterTest, FirstCandidateKeepsATarget) {
  std::vector<Chunk> chunks = {{SyncOperation("s"), Named("a"), Named("b")}};
  // "b" (index 2) is listed before "a" (index 1) and both aim at 0, so list order decides, not
  // position, and "a" gets no copy.
  ScriptedHoister(absl::MakeSpan(chunks), 1, {{{0, 2}, 1}, {{0, 1}, 1}},
                  {{{0, 1}, {0, 0}}, {{0, 2}, {0, 0}}});
  EXPECT_THAT(Names(chunks[0]), ::testing::ElementsAre("s", "b", "a", "b"));
}

TEST(InstructionHoisterTest, BranchesAroundInsertionsKeepTheirMeaning) {
  // 0 jump +6 (to 6); 1 loop over 2..4; 2 s; 3 x; 4 y (body end); 5 z; 6 t;
  // 7 jump -5 (to 2).
  std::vector<Chunk> chunks = {{JumpInstruction(6), LoopInstruction(3),
                                SyncOperation("s"), Named("x"), Named("y"),
                                Named("z"), Named("t"), JumpInstruction(-5)}};
  // Three copies of z after s (inside the body), three of t after y (the
  // body's last instruction: outside the loop).
  ScriptedHoister(absl::MakeSpan(chunks), 1, {{{0, 5}, 1}, {{0, 6}, 1}},
                  {{{0, 5}, {0, 2}}, {{0, 6}, {0, 4}}}, 3);
  const Chunk& chunk = chunks[0];
  // Eight instructions plus two batches of three.
  ASSERT_EQ(chunk.size(), 14u);
  EXPECT_EQ(chunk[1].loop().body_length(), 6);  // s, 3 z, x, y
  EXPECT_EQ(chunk[7].name(), "y");
  EXPECT_EQ(chunk[8].name(), "t");
  // "t" was at 6 and both batches lie in front of it: 6 + 6 = 12. The jump lands on the original,
  // not on the copies at 8 to 10.
  EXPECT_EQ(chunk[0].jump().target(), 12);  // still lands on t
  EXPECT_EQ(chunk[12].name(), "t");
  // The jump moved from 7 to 13 while "s" stayed at 2, and 2 - 13 = -11.
  EXPECT_EQ(chunk[13].jump().target(), -11);  // still lands on s
  EXPECT_EQ(chunk[2].name(), "s");
}

TEST(InstructionHoisterTest, MapToCurrentAndInsertionOrder) {
  std::vector<Chunk> chunks = {std::vector<InstructionProto>(9, Named("i")),
                               std::vector<InstructionProto>(2, Named("j"))};
  // With nothing to hoist, the run leaves the insertion counts empty for the calls below.
  ScriptedHoister hoister(absl::MakeSpan(chunks), 1, {}, {});
  EXPECT_EQ(hoister.MapToCurrent({0, 5}), (ProgramLocation{0, 5}));
  hoister.InsertAfter({Named("n"), Named("n")}, {0, 7});
  // The counts of chunk 0 are now {3: 3, 7: 2}; the entry at 3 includes the two instructions
  // inserted after 7.
  hoister.InsertAfter({Named("m")}, {0, 3});
  EXPECT_EQ(hoister.MapToCurrent({0, 3}), (ProgramLocation{0, 3}));
  // Only "m" went in before index 5.
  EXPECT_EQ(hoister.MapToCurrent({0, 5}), (ProgramLocation{0, 6}));
  // "m" and both "n" lie ahead of index 8: 8 + 3 = 11.
  EXPECT_EQ(hoister.MapToCurrent({0, 8}), (ProgramLocation{0, 11}));
  // Counts are kept per chunk, so insertions into chunk 0 move nothing in chunk 1.
  EXPECT_EQ(hoister.MapToCurrent({1, 1}), (ProgramLocation{1, 1}));
  EXPECT_EQ(chunks[0][4].name(), "m");
  // Initial index 7 now sits at 8 because of "m", which puts the first "n" at 9.
  EXPECT_EQ(chunks[0][9].name(), "n");
  // Behind an earlier insertion point of the same chunk: fatal.
  EXPECT_EXIT(hoister.InsertAfter({Named("late")}, {0, 5}),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::program
