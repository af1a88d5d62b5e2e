/*
 * Checks that the number of threads that build ProgramPlans changes nothing a replay can see.
 * LongProgram makes a program big enough to be split among threads, and ReplaysPlans flattens the
 * plans of the replays into text in a fixed order. The test takes a build on one thread as the
 * reference and compares the other builds with it.
 */
#include "program/program_plans.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "isa/isa_config_from_chip.h"
#include "isa/testing/first_generation.h"
#include "program/testing/ordering_programs.h"

namespace korvex::program {
namespace {

using namespace ::korvex::program::testing;  // NOLINT: the builders

// Everything a replay reads of a plan, as text.
std::string PlanFields(const InstructionPlan& plan) {
  std::string text = PlanText(plan);
  absl::StrAppend(&text, "banks ", absl::StrJoin(plan.banks, " "),
                  " receivers ", absl::StrJoin(plan.receivers, " "), " sends ",
                  plan.sends, "/", plan.send_channel, " takes ", plan.takes,
                  "/", plan.take_channel, " line words ", plan.line_words,
                  " signalled ", absl::StrJoin(plan.signalled_tiles, " "),
                  " picked ", plan.tiles_from_register, " write accesses ",
                  plan.write_accesses, " caps");
  for (const AccessSpec& access : plan.accesses) {
    absl::StrAppend(&text, " ", access.line_cap);
  }
  return text;
}

// The plans of every replay: on every tile, then those a replay on one
// tile (shifted or not) has of its own.
std::vector<std::string> ReplaysPlans(const ProgramPlans& plans) {
  std::vector<std::string> texts;
  const std::vector<const InstructionPlan*> shared = plans.OnTile(-1);
  for (const InstructionPlan* plan : shared) texts.push_back(PlanFields(*plan));
  for (int32_t tile = 0; tile < 16; ++tile) {
    for (const bool shifted : {false, true}) {
      const std::vector<const InstructionPlan*> own =
          plans.OnTile(tile, shifted);
      for (size_t i = 0; i < own.size(); ++i) {
        // Compares addresses, not contents: OnTile points to the shared plans except for picked
        // instructions, which get their plan on that tile. Where a shift would leave the grid the
        // shared pointer stays, and nothing is added.
        if (own[i] != shared[i]) {
          texts.push_back(
              absl::StrCat(tile, shifted, " ", i, " ", PlanFields(*own[i])));
        }
      }
    }
  }
  return texts;
}

// Two chunks of movements of unlike lengths (so that the planning threads
// finish them out of order), sends, fences, scalar-core work and an
// instruction on a tile a register picks.
std::vector<Chunk> LongProgram() {
  std::vector<Chunk> chunks(2);
  chunks[0] = OneHotBitmaps(10, 2);
  for (int32_t k = 0; k < 300; ++k) {
    Chunk& chunk = chunks[k % 3 == 0 ? 1 : 0];
    // Stays within 1 to 200 and jumps about: k = 1 gives 38, k = 5 gives 186, k = 6 gives 23.
    const int32_t passes = 1 + (k * 37) % 200;
    switch (k % 5) {
      case 0:
        chunk.push_back(Dma(absl::StrCat("copy", k), 6, Passes(0, 4, passes),
                            Passes(4096, 8, (passes + 1) / 2), {Wait(11, 1, 1)},
                            {Wait(12, 1, 1)}));
        break;
      case 1:
        chunk.push_back(Operation(absl::StrCat("op", k),
                                  Passes(k, 2, passes, true),
                                  Passes(8192, 2, passes), {Wait(13, k, 1)}));
        break;
      case 2:
        chunk.push_back(Send(absl::StrCat("send", k), Passes(k, 1, passes),
                             kOrderingOther, {Wait(14, 1, 1)}));
        break;
      case 3:
        chunk.push_back(Fence(absl::StrCat("fence", k), {0, 1, k % 10}));
        break;
      default:
        chunk.push_back(Store(absl::StrCat("store", k), k));
        break;
    }
  }
  // Register definitions are gathered per chunk, so this goes into chunk 0, where the instructions
  // of OneHotBitmaps are.
  chunks[0].push_back(
      OnPickedTile(Dma("picked", 6, Passes(0, 4, 3), Passes(64, 4, 3)), 11));
  return chunks;
}

TEST(ProgramPlansTest, PlansAreTheSameHoweverManyThreadsMakeThem) {
  const PlanGeometry geometry(
      isa::IsaConfigFromChipConfig(isa::testing::FirstGenerationChip()));
  const std::vector<Chunk> chunks = LongProgram();
  const ProgramPlans alone(chunks, geometry, /*most_threads=*/1);
  // Without a picked instruction no tile has plans of its own, and without a shift the shifted
  // replays repeat the unshifted ones: the comparison below would cover less.
  ASSERT_TRUE(alone.tiles_from_register());
  ASSERT_GT(alone.widest_shift(), 0);
  const std::vector<std::string> expected = ReplaysPlans(alone);
  // More than 300 instructions at 32 a thread ask for at least 10 threads, so 2 and 8 do cap the
  // number, while 0 leaves it to the instructions and the cores.
  for (const int64_t threads : {2, 8, 0}) {
    SCOPED_TRACE(absl::StrCat(threads, " threads"));
    const ProgramPlans plans(chunks, geometry, threads);
    EXPECT_EQ(plans.locations(), alone.locations());
    EXPECT_EQ(plans.widest_shift(), alone.widest_shift());
    EXPECT_TRUE(ReplaysPlans(plans) == expected);
  }
}

}  // namespace
}  // namespace korvex::program
