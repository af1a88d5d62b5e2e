/*
 * Checks InsertNopsAndDummyFences on random programs and on one built by hand. OneByOne serves as
 * the slow reference: it decides every NOP on the unchanged program, inserts them, then decides
 * the fences on what results. The generators draw from one seeded mt19937 per test, so a given
 * build repeats the same programs and the round number in a failure names the case. Each program
 * goes through the pass twice, from equal copies that differ in spare vector capacity, and
 * ExpectSamePrograms compares the results.
 */
#include "program/program_spacing.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "isa/instruction_flow_graph.h"
#include "isa/instruction_list_fixups.h"
#include "isa/instruction_text.h"
#include "isa/testing/instructions.h"
#include "program/dummy_fence_insertion.h"
#include "program/empty_bundle.h"
#include "program/nop_insertion.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;

constexpr int kTiles = 3;
constexpr int kPipelines = 4;

// NOP insertion, then dummy-fence insertion, each inserting one producer's
// instructions at a time from the last to the first, adjusting branches
// before every insertion.
void OneByOne(bool load_rule, const InstructionProto& empty_fence,
              std::vector<InstructionProto>& program) {
  // Each entry is an index and the instructions to put right after it. The loops below fill it in
  // increasing index order, which apply relies on.
  std::vector<std::pair<int32_t, std::vector<InstructionProto>>> pending;
  {
    // All NOP counts come from this one graph of the program before any insertion. The scope ends
    // before apply changes the program, so no stale graph can be asked afterwards.
    const isa::InstructionFlowGraph graph(program);
    for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
      const int32_t nops = NopsNeededAfter(load_rule, program, graph, i);
      if (nops > 0)
        pending.push_back(
            {i, {static_cast<size_t>(nops), EmptyScalarBundle()}});
    }
  }
  auto apply = [&] {
    // Going from the back keeps the smaller indices valid. With entries at 2 and 5, inserting
    // after 5 leaves 2 where it was; the other order would first push 5 further along.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      // This must come before the insert, since the index and the size it gets are those of the
      // program without the new instructions.
      isa::AdjustJumpsForInsertion(
          it->first, static_cast<int32_t>(it->second.size()), program.data(),
          static_cast<int32_t>(program.size()));
      program.insert(program.begin() + it->first + 1, it->second.begin(),
                     it->second.end());
    }
    // The fence loop fills the same vector, so NOP entries left here would be inserted a second
    // time.
    pending.clear();
  };
  apply();
  {
    // The NOPs have moved the indices, so the fences need a new graph, and they are decided with
    // the NOPs already in place.
    const isa::InstructionFlowGraph graph(program);
    for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
      std::optional<InstructionProto> fence =
          DummyFenceAfter(empty_fence, program, graph, i);
      if (fence.has_value()) pending.push_back({i, {*fence}});
    }
  }
  apply();
}

// Every tile and pipeline bit is its own coin toss, so operations on no tile at all (one in eight)
// and with no pipeline set (one in sixteen) also turn up.
InstructionProto RandomSyncOperation(std::mt19937& random) {
  InstructionProto instruction;
  std::bernoulli_distribution coin(0.5);
  for (int t = 0; t < kTiles; ++t) instruction.add_tile_enables(coin(random));
  for (int l = 0; l < kPipelines; ++l) {
    instruction.mutable_sync_flag_operation()->add_pipeline_mask(coin(random));
  }
  return instruction;
}

// Draws 2 and 3 both fall to the default, so half the bundles are ALU adds. These write only
// registers 4 and 5 and read 1 to 3, so they consume what the other two kinds produce without
// overwriting it.
InstructionProto RandomBundle(std::mt19937& random) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  switch (pick(0, 3)) {
    case 0:
      return isa::testing::LoadInstruction(
          pick(1, 3), static_cast<isa::LoadOpcode>(pick(0, 3)));
    case 1: {
      InstructionProto instruction;
      isa::EupSlotProto& eup =
          *instruction.mutable_scalar_bundle()->mutable_eup();
      eup.set_opcode(static_cast<isa::EupOpcode>(pick(0, 5)));
      eup.set_destination_register(pick(1, 3));
      eup.set_source_register(pick(1, 3));
      return instruction;
    }
    default:
      return isa::testing::AluInstruction(isa::ALU_ADD, pick(4, 5), pick(1, 3),
                                          pick(1, 3));
  }
}

// Nested loops (with `backward_loops`, a few with a body that ends before
// them), jumps, scalar bundles that produce and read registers 1 to 3,
// sync-flag operations on random tiles and pipelines, DMAs.
std::vector<InstructionProto> RandomProgram(std::mt19937& random,
                                            bool backward_loops) {
  const int32_t n = std::uniform_int_distribution<int32_t>(2, 40)(random);
  std::vector<InstructionProto> program(n);
  // A stack of the last indices of the loop bodies that are still open. The bottom entry, the end
  // of the program, is never popped, so back() is valid at every j.
  std::vector<int32_t> body_ends = {n - 1};
  for (int32_t j = 0; j < n; ++j) {
    while (body_ends.size() > 1 && body_ends.back() < j) body_ends.pop_back();
    // Out of ten draws, 0 asks for a loop, 1 gives a jump, 2 to 4 a sync operation, 5 a DMA and
    // the rest a bundle. A 0 where no loop can be placed falls through to the sync operation.
    const int choice = std::uniform_int_distribution<int>(0, 9)(random);
    // The test leaves room for a length of at least 1, and the upper bound keeps loops nested:
    // inside a body that ends at 7, a loop at 5 gets length 1 or 2.
    if (choice == 0 && j < body_ends.back()) {
      const int32_t length = std::uniform_int_distribution<int32_t>(
          1, body_ends.back() - j)(random);
      program[j] = isa::testing::LoopInstruction(length);
      body_ends.push_back(j + length);
    } else if (backward_loops && choice == 0 && j > 0 && j + 1 < n &&
               std::uniform_int_distribution<int>(0, 3)(random) == 0) {
      // A length of -1 to -j puts the end of the body between 0 and j - 1. It is not pushed on
      // body_ends, as it opens no span ahead of j.
      program[j] = isa::testing::LoopInstruction(
          -std::uniform_int_distribution<int32_t>(1, j)(random));
    } else if (choice == 1) {
      // The target may be any instruction, the jump itself included. The offset is counted from
      // the jump: at 7 with target 4 it is -3.
      const int32_t target =
          std::uniform_int_distribution<int32_t>(0, n - 1)(random);
      program[j] = isa::testing::JumpInstruction(target - j, target % 3 != 0);
    } else if (choice <= 4) {
      program[j] = RandomSyncOperation(random);
    } else if (choice == 5) {
      program[j].mutable_dma();
    } else {
      program[j] = RandomBundle(random);
    }
  }
  return program;
}

// The name is what the first test counts inserted fences by, and what the last test looks for.
InstructionProto EmptyFence() {
  InstructionProto empty_fence;
  empty_fence.set_name("::fence");
  for (int l = 0; l < kPipelines; ++l) {
    empty_fence.mutable_sync_flag_operation()->add_pipeline_mask(false);
  }
  return empty_fence;
}

// A failed ASSERT returns from this helper only, so the calling test goes on with its next round.
// The size is compared first to keep expected[i] in range. Comparing serialized bytes covers the
// branch offsets and names as well as the kind of instruction.
void ExpectSamePrograms(const std::vector<InstructionProto>& program,
                        const std::vector<InstructionProto>& expected,
                        const std::string& where) {
  ASSERT_EQ(program.size(), expected.size()) << where;
  for (size_t i = 0; i < program.size(); ++i) {
    ASSERT_EQ(program[i].SerializeAsString(), expected[i].SerializeAsString())
        << where << ", instruction " << i << ": "
        << isa::InstructionText(program[i]) << " vs "
        << isa::InstructionText(expected[i]);
  }
}

// Both ways through the pass, for a program without room (decided while it
// moves into a new buffer) and one with room (decided first, then spaced in
// place), give the one-by-one result.
TEST(ProgramSpacingTest, OneWalkEqualsNopsThenFencesOneByOne) {
  const InstructionProto empty_fence = EmptyFence();
  std::mt19937 random(3939);
  int with_nops = 0;
  int with_fences = 0;
  for (int round = 0; round < 3000; ++round) {
    // Even rounds run with the load rule and odd ones without, 1500 programs each.
    const bool load_rule = round % 2 == 0;
    std::vector<std::vector<InstructionProto>> programs = {
        RandomProgram(random, /*backward_loops=*/false)};
    const size_t before = programs[0].size();
    std::vector<InstructionProto> expected = programs[0];
    OneByOne(load_rule, empty_fence, expected);
    // Copied before the pass runs, because the pass changes the programs it is given.
    std::vector<std::vector<InstructionProto>> with_room = programs;
    // Three times the size leaves space for two added instructions per original one.
    with_room[0].reserve(3 * before);
    InsertNopsAndDummyFences(load_rule, true, empty_fence,
                             absl::MakeSpan(programs));
    InsertNopsAndDummyFences(load_rule, true, empty_fence,
                             absl::MakeSpan(with_room));
    const std::vector<InstructionProto>& program = programs[0];
    ExpectSamePrograms(program, expected,
                       absl::StrCat("round ", round, " without room"));
    ExpectSamePrograms(with_room[0], expected,
                       absl::StrCat("round ", round, " with room"));
    int nops = 0;
    int fences = 0;
    for (const InstructionProto& instruction : program) {
      // A scalar bundle with a name is taken for an inserted NOP. This only counts right while the
      // generators leave their own bundles unnamed.
      nops += instruction.has_scalar_bundle() && instruction.has_name() ? 1 : 0;
      fences += instruction.name() == "::fence" ? 1 : 0;
    }
    with_nops += nops > 0 ? 1 : 0;
    with_fences += fences > 0 ? 1 : 0;
    // Nothing but the two counted kinds may have been added, and nothing may have been lost.
    EXPECT_EQ(program.size(), before + nops + fences) << "round " << round;
  }
  // The programs exercise both kinds of insertion.
  EXPECT_GT(with_nops, 500);
  // Without these floors the comparison would also pass if neither side ever inserted anything.
  EXPECT_GT(with_fences, 500);
}

// A loop whose body ends before it keeps its length while NOPs go into its
// span, so there the one-by-one form decides fences on moved edges; the
// pass decides them on the program as it was, the same both ways.
TEST(ProgramSpacingTest, BackwardLoopsGiveTheSameResultWithAndWithoutRoom) {
  const InstructionProto empty_fence = EmptyFence();
  std::mt19937 random(5555);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::vector<InstructionProto>> programs = {
        RandomProgram(random, /*backward_loops=*/true)};
    // The two copies start equal and are compared with each other; OneByOne takes no part in this
    // test.
    std::vector<std::vector<InstructionProto>> with_room = programs;
    with_room[0].reserve(3 * with_room[0].size());
    InsertNopsAndDummyFences(round % 2 == 0, true, empty_fence,
                             absl::MakeSpan(programs));
    InsertNopsAndDummyFences(round % 2 == 0, true, empty_fence,
                             absl::MakeSpan(with_room));
    ExpectSamePrograms(programs[0], with_room[0],
                       absl::StrCat("round ", round));
  }
}

// The loop at 2 ends its body at 0, which adds the edge 0 -> 3 only once
// the walk has passed 0: the fence after 0 is found when the decisions are
// made again, with or without room.
TEST(ProgramSpacingTest, LoopEndingBeforeItAddsAFenceTheWalkPassed) {
  const InstructionProto empty_fence = EmptyFence();
  // Builds a sync operation on tile 1 alone, with the given pipeline mask, so the two operations
  // below share a tile.
  auto sync = [](std::vector<bool> waits) {
    InstructionProto instruction;
    for (int t = 0; t < kTiles; ++t) instruction.add_tile_enables(t == 1);
    for (bool wait : waits) {
      instruction.mutable_sync_flag_operation()->add_pipeline_mask(wait);
    }
    return instruction;
  };
  // The loop at 2 has length -2, so its body ends at 2 - 2 = 0.
  std::vector<InstructionProto> program = {
      sync({true, false, false, false}), InstructionProto(),
      isa::testing::LoopInstruction(-2), sync({true, true, false, false})};
  program[1].mutable_dma();
  std::vector<InstructionProto> expected = program;
  OneByOne(true, empty_fence, expected);
  // Pins the reference itself: four instructions and one fence, which sits at index 1, right after
  // instruction 0. The size must hold before expected[1] is read.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(expected[1].name(), "::fence");
  // With room 0 the reserve asks for nothing beyond the current size; with 8 there is ample space
  // for the one fence.
  for (size_t room : {0, 8}) {
    std::vector<std::vector<InstructionProto>> programs = {program};
    programs[0].shrink_to_fit();
    programs[0].reserve(programs[0].size() + room);
    InsertNopsAndDummyFences(true, true, empty_fence, absl::MakeSpan(programs));
    ExpectSamePrograms(programs[0], expected, absl::StrCat("room ", room));
  }
}

}  // namespace
}  // namespace korvex::program
