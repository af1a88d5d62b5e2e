/*
 * Tests the optimizer end to end on small hand-built programs: the stage at which launches merge
 * and hoist, the liveness carried between chunks, and the limits taken from the chip. Most checks
 * count launches or look at instruction positions after a call, so they depend on the layout
 * AppendLaunch produces. Options a test does not set stay at their defaults, which keeps the other
 * passes out of its result.
 */
#include "program/program_optimizer.h"

#include <string>
#include <vector>

#include "config/default_compiler_options.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/chip_config_value.h"
#include "isa/instruction_queries.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/instructions.h"
#include "program/program_location.h"
#include "program/testing/dma_launches.h"
#include "program/testing/sync_instructions.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::FirstGenerationChip;
using isa::testing::MoveImmediate;
using isa::testing::MoveRegister;
using ::testing::ElementsAre;

// AppendLaunch emits several setup instructions but a single one that satisfies BundleSlotIsKind6,
// so this counts launches and not their descriptor stores.
int CountLaunches(const std::vector<Chunk>& chunks) {
  int launches = 0;
  for (const Chunk& chunk : chunks) {
    for (const InstructionProto& instruction : chunk) {
      launches += isa::BundleSlotIsKind6(instruction) ? 1 : 0;
    }
  }
  return launches;
}

// Two touching launches of one kind in one chunk.
std::vector<Chunk> MergeablePair() {
  // The first launch covers offsets 0 to 16 and the second starts at 16, so a merge leaves one
  // launch where there were two.
  std::vector<Chunk> chunks(1);
  testing::AppendLaunch({.offset = 0, .length = 16}, chunks[0]);
  testing::AppendLaunch({.offset = 16, .length = 16}, chunks[0]);
  return chunks;
}

CompilerOptions OptimizationOptions(bool at_encoding, bool at_generation) {
  CompilerOptions options;
  options.mutable_program_optimization()->set_optimize_when_encoding(
      at_encoding);
  options.mutable_program_optimization()->set_optimize_when_generating(
      at_generation);
  return options;
}

// Runs both calls in compile order on the same chunks, so the second count includes what the first
// call did. With encoding only, the generation call returns early and leaves 2 launches, then the
// encoding call leaves 1. With both options set, the generation call has already merged them and
// the encoding call changes nothing.
TEST(ProgramOptimizerTest, OptionsChooseTheCallThatMerges) {
  struct Case {
    std::string name;
    CompilerOptions options;
    int launches_after_generation;  // of two
    int launches_after_encoding;
  };
  const ChipConfig& chip = FirstGenerationChip();
  const std::vector<Case> cases = {
      {"command line", DefaultCompilerOptionsForChip(chip), 2, 2},
      {"at encoding only", OptimizationOptions(true, false), 2, 1},
      {"at generation only", OptimizationOptions(false, true), 1, 1},
      {"both: at generation", OptimizationOptions(true, true), 1, 1},
  };
  for (const Case& c : cases) {
    ProgramOptimizer optimizer(c.options, chip);
    // No scalar pass is switched on in these cases, so the generation call may change chunks
    // exactly when it is the merging stage.
    EXPECT_EQ(optimizer.ChangesChunks(kAtCodeGeneration),
              c.launches_after_generation == 1)
        << c.name;
    std::vector<Chunk> chunks = MergeablePair();
    const std::vector<Chunk> before = chunks;
    optimizer.OptimizePrograms(absl::MakeSpan(chunks), kAtCodeGeneration);
    EXPECT_EQ(CountLaunches(chunks), c.launches_after_generation) << c.name;
    optimizer.OptimizePrograms(absl::MakeSpan(chunks), kAtProgramEncoding);
    EXPECT_EQ(CountLaunches(chunks), c.launches_after_encoding) << c.name;
    // An unchanged count could still hide edited instructions, so the case that never merges is
    // compared byte for byte with the copy.
    if (c.launches_after_encoding == 2) {
      ASSERT_EQ(chunks[0].size(), before[0].size()) << c.name;
      for (size_t i = 0; i < before[0].size(); ++i) {
        EXPECT_EQ(chunks[0][i].SerializeAsString(),
                  before[0][i].SerializeAsString())
            << c.name << ", instruction " << i;
      }
    }
  }
  // The requested stage matches the expected one, so the merger and hoisters really run on the
  // empty span instead of being skipped by the early return.
  ProgramOptimizer optimizer(OptimizationOptions(true, true), chip);
  optimizer.OptimizePrograms({}, kAtCodeGeneration);
}

// Only dead-slot elimination is on, and no stage is chosen for merging. The launch in chunk 2
// keeps word 0, which keeps r5 in chunk 1, which in turn keeps r4 in chunk 0; each link crosses a
// chunk border and so depends on the carried live sets.
TEST(ProgramOptimizerTest, DeadSlotsSeeWhatLaterChunksRead) {
  CompilerOptions options;
  options.set_program_pass_3(true);
  ProgramOptimizer optimizer(options, FirstGenerationChip());
  // r4 is written in chunk 0 and read in chunk 1; r6 is written in chunk 1
  // and read by nothing.
  std::vector<Chunk> chunks = {{MoveImmediate(4, 1)},
                               {MoveRegister(5, 4), MoveImmediate(6, 2)},
                               {isa::testing::DescriptorWordStore(0, 5),
                                isa::testing::DescriptorIssue()}};
  optimizer.OptimizePrograms(absl::MakeSpan(chunks), kAtCodeGeneration);
  EXPECT_EQ(chunks[0].size(), 1u);
  // The move into r6 is gone and the copy into r5 is left.
  ASSERT_EQ(chunks[1].size(), 1u);
  EXPECT_EQ(chunks[1][0].scalar_bundle().alu().destination(), 5);
}

TEST(ProgramOptimizerTest, BothHoistersRunAtTheChosenStage) {
  // A launch of kind 1 after a fence, with an earlier one of its kind, and
  // a watcher after the fence, with an earlier one of its group: both move
  // up to the fence, at code generation only.
  const auto program = [] {
    Chunk chunk;
    testing::AppendLaunch({.kind = 1}, chunk);
    chunk.push_back(testing::SyncWatcher(1, 3, "first"));
    chunk.push_back(testing::FullSyncOperation("fence"));
    chunk.push_back(isa::testing::NopInstruction());
    testing::AppendLaunch(
        {.base_id = 2, .base_name = "b", .kind = 1, .first_register = 11},
        chunk);
    chunk.push_back(testing::SyncWatcher(1, 3, "second"));
    return std::vector<Chunk>{chunk};
  };
  // The stage is code generation, so the encoding call below must leave the program at its
  // original size.
  const ProgramOptimizer optimizer(OptimizationOptions(false, true),
                                   FirstGenerationChip());
  std::vector<Chunk> kept = program();
  optimizer.OptimizePrograms(absl::MakeSpan(kept), kAtProgramEncoding);
  EXPECT_EQ(kept[0].size(), program()[0].size());
  std::vector<Chunk> chunks = program();
  optimizer.OptimizePrograms(absl::MakeSpan(chunks), kAtCodeGeneration);
  const Chunk& chunk = chunks[0];
  // The first launch takes indices 0 to 10 and the first watcher 11, which puts the fence at 12.
  // The second watcher lands directly behind it, ahead of the hoisted launch, because the watcher
  // hoister runs after the launch hoister.
  ASSERT_GT(chunk.size(), 13u);
  EXPECT_EQ(chunk[12].name(), "fence");
  EXPECT_EQ(chunk[13].name(), "second");
  // The second launch also ended at 24 before the call, behind the nop at 13. The watcher inserted
  // at 13 alone would push it to 25, so 24 shows that the launch has passed the nop.
  EXPECT_TRUE(isa::BundleSlotIsKind6(chunk[24]));
}

TEST(ProgramOptimizerTest, LaterChunksKeepPredicatesDescriptorsAndCopies) {
  // Chunk 0 sets p2 and descriptor word 0, copies r4 into r5 and r5 into
  // r6, and stores r6 as word 1; chunk 1 adds to r5 under p2 and launches.
  CompilerOptions options;
  // Copy propagation runs before dead-slot elimination on each chunk, so the second pass sees the
  // registers already rewritten by the first.
  options.set_program_pass_2(true);
  options.set_program_pass_3(true);
  const ProgramOptimizer optimizer(options, FirstGenerationChip());
  std::vector<Chunk> chunks = {
      {MoveImmediate(4, 1),
       isa::testing::AluInstruction(isa::ALU_LESS, 2, 4, 3),
       isa::testing::DescriptorWordStore(0, 4), MoveRegister(5, 4),
       MoveRegister(6, 5), isa::testing::DescriptorWordStore(1, 6)},
      {isa::testing::Predicated(
           isa::testing::AluInstruction(isa::ALU_ADD, 7, 5, 1, true), 2),
       isa::testing::DescriptorWordStore(2, 7),
       isa::testing::DescriptorIssue()}};
  optimizer.OptimizePrograms(absl::MakeSpan(chunks), kAtCodeGeneration);
  int compares = 0;
  std::vector<int32_t> stored;
  for (const InstructionProto& instruction : chunks[0]) {
    const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
    if (bundle.has_alu() && bundle.alu().opcode() == isa::ALU_LESS) ++compares;
    // Collected in program order, so the list shows both which stores survived and which register
    // each one reads.
    if (bundle.has_store()) stored.push_back(bundle.store().source_register());
  }
  // Nothing in chunk 0 reads p2. The compare survives because the predicated add in chunk 1 makes
  // p2 live at the end of chunk 0, and the two stores survive in the same way through the launch.
  EXPECT_EQ(compares, 1);
  // Word 1 reads the copied register's source.
  EXPECT_THAT(stored, ElementsAre(4, 5));
}

// One limit field is cleared and the other set, so the two limits show the fallback and the
// configured value side by side. Default options choose no stage.
TEST(ProgramOptimizerTest, MergeLimitsFromTheChip) {
  ChipConfig chip = FirstGenerationChip();
  chip.mutable_features()->clear_max_dma_transfer_bytes();
  chip.mutable_features()->set_max_output_dma_transfer_bytes(4096);
  ProgramOptimizer optimizer(CompilerOptions(), chip);
  EXPECT_EQ(optimizer.dma_merge_limit(), isa::ChipConfigValue(chip));
  EXPECT_EQ(optimizer.kind3_dma_merge_limit(), 4096);
  EXPECT_EQ(optimizer.ExpectedStage(), kNoOptimization);

  // Touching launches of kind 3 merge only where the chip lets an outfeed's
  // sync split.
  for (bool may_split : {false, true}) {
    // The optimizer reads this flag in its constructor, so each round builds a new one after
    // changing the chip. The limits are the same in both rounds, which leaves the flag as the only
    // reason for 2 launches in one and 1 in the other.
    chip.mutable_host_interface()->set_outfeed_sync_may_split(may_split);
    std::vector<Chunk> chunks(1);
    testing::AppendLaunch({.offset = 0, .length = 16, .kind = 3}, chunks[0]);
    testing::AppendLaunch({.offset = 16, .length = 16, .kind = 3}, chunks[0]);
    ProgramOptimizer(OptimizationOptions(false, true), chip)
        .OptimizePrograms(absl::MakeSpan(chunks), kAtCodeGeneration);
    EXPECT_EQ(CountLaunches(chunks), may_split ? 1 : 2) << may_split;
  }
}

}  // namespace
}  // namespace korvex::program
