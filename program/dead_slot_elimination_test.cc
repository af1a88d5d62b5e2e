/*
 * Tests the pass first on hand-written chunks, where the surviving instructions and the adjusted
 * jump and loop lengths are spelled out, and then on random ones. For the random chunks a slow
 * reference recomputes liveness before each decision and erases bundles at once, and both results
 * must agree byte for byte. Both sides decide about slots through RemoveDeadSlots, so the
 * comparison exercises what differs: liveness carried along the walk, regions solved again after
 * edits, and removal put off to the end.
 */
#include "program/dead_slot_elimination.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_list_fixups.h"
#include "isa/instruction_queries.h"
#include "isa/instruction_text.h"
#include "isa/testing/instructions.h"
#include "program/empty_bundle.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::DescriptorIssue;
using isa::testing::DescriptorWordStore;
using isa::testing::JumpInstruction;
using isa::testing::LoopInstruction;
using isa::testing::MoveImmediate;
using isa::testing::MoveRegister;
using isa::testing::NopInstruction;

// r8 = [r9], r9 += 1.
InstructionProto PostIncrementLoad() {
  InstructionProto instruction;
  isa::LoadSlotProto& load =
      *instruction.mutable_scalar_bundle()->mutable_load();
  load.set_opcode(isa::LOAD_POST_INCREMENT);
  load.set_destination_register(8);
  // The base register is a second result: the load may go only when neither r8 nor r9 is live
  // after it.
  load.mutable_address()->set_base_register(9);
  return instruction;
}

TEST(DeadSlotEliminationTest, RemovesDeadSlotsAndEmptiedBundles) {
  std::vector<InstructionProto> chunk = {
      MoveImmediate(1, 1),        // 0 dead: r1 written again at 2
      NopInstruction(),           // 1 not a bundle
      MoveImmediate(1, 2),        // 2
      DescriptorWordStore(2, 1),  // 3 dead: word 2 stored again at 4
      DescriptorWordStore(2, 1),  // 4
      DescriptorIssue(),          // 5 a launch stays
      EmptyScalarBundle(),        // 6 already empty: stays
      PostIncrementLoad(),        // 7 r8 dead, but r9 is read at 8
      MoveRegister(10, 9),        // 8 r10 is read by the next chunk
      JumpInstruction(-7, true),  // 9 back to 2
  };
  DeadSlotElimination(&chunk, /*live_scalar=*/{10}, {}, {});
  // Instructions 0 and 3 go, so the ten become eight and the jump moves from 9 to 7. Its target
  // moves from 2 to 1, hence the distance of -6 below.
  ASSERT_EQ(chunk.size(), 8u);
  EXPECT_TRUE(chunk[0].has_nop());
  EXPECT_EQ(chunk[1].scalar_bundle().alu().y_immediate(), 2);
  EXPECT_TRUE(isa::BundleSlotIsKind5(chunk[2]));
  EXPECT_TRUE(isa::BundleSlotIsKind6(chunk[3]));
  // A bundle that has no slots to begin with is not reported as emptied, so the pass leaves it in
  // place.
  EXPECT_EQ(chunk[4].scalar_bundle().ByteSizeLong(), 0u);
  EXPECT_TRUE(chunk[5].scalar_bundle().has_load());
  EXPECT_TRUE(chunk[6].scalar_bundle().has_alu());
  // The backward jump still lands on r1 = 2.
  EXPECT_EQ(chunk[7].jump().target(), -6);

  // Without a reader of r10 after the chunk the move goes; the load stays,
  // since it reads its own address register again through the jump.
  DeadSlotElimination(&chunk, {}, {}, {});
  // The move to r10 was at 6, between the jump and its target, so the distance shrinks once more:
  // 6 - 5 is still 1.
  ASSERT_EQ(chunk.size(), 7u);
  EXPECT_TRUE(chunk[5].scalar_bundle().has_load());
  EXPECT_EQ(chunk[6].jump().target(), -5);
}

TEST(DeadSlotEliminationTest, KeepsWhatTheNextChunkReads) {
  // A bundle with a dead ALU result and a live descriptor store keeps the
  // store only.
  InstructionProto both = DescriptorWordStore(3, 2);
  *both.mutable_scalar_bundle()->mutable_alu() =
      MoveImmediate(4, 1).scalar_bundle().alu();
  // r2 = 5 must survive as well, since the store that is kept reads r2.
  std::vector<InstructionProto> chunk = {MoveImmediate(2, 5), both};
  DeadSlotElimination(&chunk, {}, {}, /*live_descriptor=*/{3});
  ASSERT_EQ(chunk.size(), 2u);
  EXPECT_FALSE(chunk[1].scalar_bundle().has_alu());
  EXPECT_TRUE(isa::BundleSlotIsKind5(chunk[1]));
}

// A comparison writes a predicate register: its result lives by the
// predicates the chunk and the next one read, not by the scalar registers.
TEST(DeadSlotEliminationTest, ComparisonsLiveByTheirPredicate) {
  const InstructionProto compare =
      isa::testing::AluInstruction(isa::ALU_LESS, 1, 4, 5);
  struct Case {
    std::string name;
    std::set<int32_t> live_scalar, live_predicate;
    bool kept;
  };
  for (const Case& c : {Case{"predicate read later", {}, {1}, true},
                        Case{"only scalar 1 read later", {1}, {}, false}}) {
    // The launch gives chunk[0] something to refer to when the comparison is deleted; having no
    // ALU slot, it then reads as not kept.
    std::vector<InstructionProto> chunk = {compare, DescriptorIssue()};
    DeadSlotElimination(&chunk, c.live_scalar, c.live_predicate, {});
    EXPECT_EQ(
        chunk[0].has_scalar_bundle() && chunk[0].scalar_bundle().has_alu(),
        c.kept)
        << c.name;
  }
}

TEST(DeadSlotEliminationTest, BranchesKeepSomewhereToGo) {
  struct Case {
    std::string name;
    std::vector<InstructionProto> chunk;  // r1 is read by nothing
    std::vector<std::string> kinds;       // after the pass
  };
  // In the first row the walk removes the move at 2, which leaves the one at 1 as the whole body,
  // so that one stays empty and the length drops from 2 to 1. In the third row the jump at 1 lands
  // on 3, the end of the body; without a bundle there it would land behind the loop. In the last
  // row the target at 1 may go, because the launch after it is still in the body and takes the
  // jump, now -1 from position 2.
  const std::vector<Case> cases = {
      {"a loop's whole body",
       {LoopInstruction(2), MoveImmediate(1, 1), MoveImmediate(1, 2),
        DescriptorIssue()},
       {"loop 1", "empty", "bundle"}},
      {"a jump's target at the end",
       {JumpInstruction(2, true), DescriptorIssue(), MoveImmediate(1, 1)},
       {"jump 2", "bundle", "empty"}},
      {"a jump to the end of a loop iteration",
       {LoopInstruction(3), JumpInstruction(2, true), DescriptorIssue(),
        MoveImmediate(1, 1), DescriptorIssue()},
       {"loop 3", "jump 2", "bundle", "empty", "bundle"}},
      {"a jump to the start of a loop body",
       {LoopInstruction(2), MoveImmediate(1, 1), DescriptorIssue(),
        JumpInstruction(-2, true)},
       {"loop 1", "bundle", "jump -1"}},
  };
  for (const Case& c : cases) {
    std::vector<InstructionProto> chunk = c.chunk;
    DeadSlotElimination(&chunk, {}, {}, {});
    std::vector<std::string> kinds;
    for (const InstructionProto& instruction : chunk) {
      // Loops and jumps are sorted out first: reading scalar_bundle() on another kind yields the
      // default message, whose size of 0 would pass for an empty bundle.
      if (instruction.has_loop()) {
        kinds.push_back("loop " +
                        std::to_string(instruction.loop().body_length()));
      } else if (instruction.has_jump()) {
        kinds.push_back("jump " + std::to_string(instruction.jump().target()));
      } else if (instruction.scalar_bundle().ByteSizeLong() == 0) {
        kinds.push_back("empty");
      } else {
        kinds.push_back("bundle");
      }
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
  }
}

// The pass as first described: the liveness of the whole chunk computed
// again before every decision, emptied bundles erased at once, unless a
// loop or a jump needs them.
void RecomputeEveryStep(std::vector<InstructionProto>& chunk,
                        const std::set<int32_t>& scalar,
                        const std::set<int32_t>& predicate,
                        const std::set<int32_t>& descriptor) {
  // Going backwards, an erase at n moves only instructions already decided, so the smaller indices
  // still to come stay valid.
  for (int32_t n = static_cast<int32_t>(chunk.size()) - 1; n >= 0; --n) {
    // Predicates come before scalars here, the reverse of the pass's own constructor; the sets
    // share one type, so a swap would compile.
    const tiles::InstructionLiveness liveness(chunk, predicate, scalar,
                                              descriptor);
    bool emptied = false;
    RemoveDeadSlots(
        chunk[n],
        [&](int kind, int32_t value) {
          return liveness.IsLiveAt(kind, n, value);
        },
        emptied);
    if (!emptied) continue;
    // A loop keeps a body, a jump an instruction to land on, and a jump to
    // the end of a loop iteration its place in the loop.
    bool loop_end = false;
    bool jump_target = false;
    bool needed = false;
    for (int32_t j = 0; j < static_cast<int32_t>(chunk.size()); ++j) {
      // Lengths were already shortened by earlier erases, so a body that ends at n really has n as
      // its last instruction left. If the loop is also right before n, that is the whole body.
      if (chunk[j].has_loop() && j + chunk[j].loop().body_length() == n) {
        loop_end = true;
        needed = needed || j + 1 == n;
      }
      if (chunk[j].has_jump() && j + chunk[j].jump().target() == n) {
        jump_target = true;
      }
    }
    needed = needed || (jump_target && loop_end) ||
             (jump_target && n + 1 == static_cast<int32_t>(chunk.size()));
    if (needed) {
      // These are the same two edits the pass makes to a bundle it takes back; the byte comparison
      // would show a predicate left on one side.
      chunk[n].clear_predicate();
      chunk[n].mutable_scalar_bundle();
      continue;
    }
    // Distances are adjusted while the bundle is still in the list, so n and the size passed here
    // describe the positions before the erase.
    isa::AdjustJumpsForInsertion(n, -1, chunk.data(),
                                 static_cast<int32_t>(chunk.size()));
    chunk.erase(chunk.begin() + n);
  }
}

// Draws from four scalar and two predicate registers, so that values are often overwritten before
// they are read and dead slots are frequent. The numbers 8 to 11 fall through to the default,
// which makes a third of the draws plain adds.
InstructionProto RandomInstruction(std::mt19937& random, int32_t j, int32_t n) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  InstructionProto instruction;
  switch (pick(0, 11)) {
    case 0:
      instruction = isa::testing::AluInstruction(isa::ALU_LESS, pick(1, 2),
                                                 pick(1, 4), pick(1, 4));
      break;
    case 1:
      instruction = isa::testing::LoadInstruction(pick(1, 4));
      break;
    case 2:
      instruction = PostIncrementLoad();
      instruction.mutable_scalar_bundle()
          ->mutable_load()
          ->set_destination_register(pick(1, 4));
      instruction.mutable_scalar_bundle()
          ->mutable_load()
          ->mutable_address()
          ->set_base_register(pick(1, 4));
      break;
    case 3: {
      isa::EupSlotProto& eup =
          *instruction.mutable_scalar_bundle()->mutable_eup();
      eup.set_opcode(isa::EUP_RECIPROCAL);
      eup.set_destination_register(pick(1, 4));
      eup.set_source_register(pick(1, 4));
      break;
    }
    case 4:
      instruction = DescriptorWordStore(pick(0, 3), pick(1, 4));
      break;
    case 5:
      instruction = DescriptorIssue();
      break;
    case 6:
      instruction = NopInstruction();
      break;
    case 7:
      // An absolute position from 0 to n - 1 is drawn and made relative to j, so the jump stays
      // inside the chunk but may go forwards, backwards or onto itself.
      instruction =
          JumpInstruction(pick(0, n - 1) - j, /*conditional=*/pick(0, 2) > 0);
      instruction.mutable_jump()->mutable_condition()->set_register_(
          pick(1, 2));
      break;
    default:
      instruction = isa::testing::AluInstruction(isa::ALU_ADD, pick(1, 4),
                                                 pick(1, 4), pick(1, 4));
  }
  // About one bundle in six is predicated. Such a write may not happen, so it does not end the
  // liveness of what it writes, and earlier writes of the same register can stay live.
  if (instruction.has_scalar_bundle() && pick(0, 5) == 0) {
    instruction.mutable_predicate()->set_register_(pick(1, 2));
  }
  return instruction;
}

TEST(DeadSlotEliminationTest, EqualsRecomputingLivenessAtEveryStep) {
  std::mt19937 random(3941);
  int removed = 0;
  for (int round = 0; round < 1500; ++round) {
    const int32_t n = std::uniform_int_distribution<int32_t>(1, 40)(random);
    std::vector<InstructionProto> chunk;
    // A stack of the ends of the open loop bodies, innermost last; the chunk's own end stays at
    // the bottom.
    std::vector<int32_t> body_ends = {n - 1};
    for (int32_t j = 0; j < n; ++j) {
      while (body_ends.size() > 1 && body_ends.back() < j) body_ends.pop_back();
      if (j < body_ends.back() &&
          std::uniform_int_distribution<int>(0, 8)(random) == 0) {
        // The length is limited by the enclosing end, so loops nest and each has a body. With an
        // enclosing end of 6, a loop at 4 gets a length of 1 or 2, and none is placed at 6 itself.
        const int32_t length = std::uniform_int_distribution<int32_t>(
            1, body_ends.back() - j)(random);
        chunk.push_back(LoopInstruction(length));
        body_ends.push_back(j + length);
      } else {
        chunk.push_back(RandomInstruction(random, j, n));
      }
    }
    std::set<int32_t> scalar, predicate, descriptor;
    // The divisors 2, 3 and 5 mix the live sets: round 0 has all three, round 1 none, round 6
    // scalars and descriptors.
    if (round % 2 == 0) scalar = {2};
    if (round % 3 == 0) descriptor = {1};
    if (round % 5 == 0) predicate = {1};
    std::vector<InstructionProto> expected = chunk;
    RecomputeEveryStep(expected, scalar, predicate, descriptor);
    const size_t before = chunk.size();
    DeadSlotElimination(&chunk, scalar, predicate, descriptor);
    removed += static_cast<int>(before - chunk.size());
    ASSERT_EQ(chunk.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < chunk.size(); ++i) {
      // The bytes include jump distances and loop lengths, so shortening must agree too, not just
      // the choice of slots.
      ASSERT_EQ(chunk[i].SerializeAsString(), expected[i].SerializeAsString())
          << "round " << round << ", instruction " << i << ": "
          << isa::InstructionText(chunk[i]) << " vs "
          << isa::InstructionText(expected[i]);
    }
  }
  // Keeps the comparison from passing on chunks where there was nothing to remove. Only deleted
  // instructions count, not slots cleared in bundles that stay.
  EXPECT_GT(removed, 1000);
}

}  // namespace
}  // namespace korvex::program
