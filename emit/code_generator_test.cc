#include "emit/code_generator.h"

#include <vector>

#include "emit/testing/generator_services.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/sync/sync_flags.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<bool> Enables(const InstructionProto& instruction) {
  return {instruction.tile_enables().begin(), instruction.tile_enables().end()};
}

std::vector<bool> Flags(const InstructionProto& fence) {
  const auto& mask = fence.sync_flag_operation().flag_mask();
  return {mask.begin(), mask.end()};
}

TEST(CodeGeneratorTest, FlagDifferenceWaitsOnlyOnLaggingTiles) {
  testing::GeneratorServices services;
  TileCodeGenerator generator = services.Make<TileCodeGenerator>();
  EXPECT_EQ(generator.tile_count(), 16);
  EXPECT_EQ(generator.geometry_product(), 256);
  const std::vector<TileCoord> tiles = {{0, 0}, {0, 1}, {1, 0}};
  std::vector<InstructionProto> out;
  // Values that agree need no wait.
  services.Flag(3, 0, 0) = services.Flag(3, 0, 1) = services.Flag(3, 1, 0) = 4;
  ASSERT_TRUE(generator.WaitSyncFlagDifference("w", {3}, out, tiles).ok());
  EXPECT_TRUE(out.empty());

  // Flag 5 lags on tile (0, 1), flag 3 on (1, 0); (0, 0) is at the maximum.
  services.Flag(5, 0, 0) = 9;
  services.Flag(5, 0, 1) = 2;
  services.Flag(5, 1, 0) = 9;
  services.Flag(3, 1, 0) = 1;
  services.Flag(3, 0, 0) = 9;
  services.Flag(3, 0, 1) = 9;
  ASSERT_TRUE(generator.WaitSyncFlagDifference("w", {3, 5}, out, tiles).ok());
  ASSERT_EQ(out.size(), 1u);
  std::vector<bool> lagging(16, false);
  lagging[1] = lagging[4] = true;
  EXPECT_EQ(Enables(out[0]), lagging);
  std::vector<bool> flags(19, false);
  flags[3] = flags[5] = true;
  EXPECT_EQ(Flags(out[0]), flags);
  EXPECT_EQ(out[0].sync_flag_operation().flag_value(), 9);
  std::vector<bool> pipelines(10, false);
  pipelines[6] = pipelines[8] = true;  // the pipelines of flags 3 and 5
  EXPECT_THAT(out[0].sync_flag_operation().pipeline_mask(),
              ElementsAreArray(pipelines));
  EXPECT_EQ(out[0].name(), "::fence");
  for (const TileCoord& tile : tiles) {
    EXPECT_EQ(services.Flag(3, tile.first, tile.second), 9);
    EXPECT_EQ(services.Flag(5, tile.first, tile.second), 9);
  }
  EXPECT_TRUE(services.Encode(out).ok());
}

TEST(CodeGeneratorTest, FlagDifferenceHasALimit) {
  testing::GeneratorServices services;
  TileCodeGenerator generator = services.Make<TileCodeGenerator>();
  const std::vector<TileCoord> tiles = {{0, 0}, {3, 3}};
  std::vector<InstructionProto> out;
  services.Flag(4, 3, 3) = 32768;
  const absl::Status too_far =
      generator.WaitSyncFlagDifference("w", {4}, out, tiles);
  EXPECT_EQ(too_far.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(too_far.message(), "Cannot handle too large sync flag difference");
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(services.Flag(4, 0, 0), 0);
  services.Flag(4, 3, 3) = 32767;
  EXPECT_TRUE(generator.WaitSyncFlagDifference("w", {4}, out, tiles).ok());
  EXPECT_EQ(out.size(), 1u);
}

TEST(CodeGeneratorTest, DifferenceWaitsSetEveryBankOfBankedFlags) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  testing::GeneratorServices services(chip);
  TileCodeGenerator generator = services.Make<TileCodeGenerator>();
  std::vector<InstructionProto> out;
  services.Flag(0, 2, 2) = 6;  // flag 0 has a counter per bank
  services.Flag(3, 2, 2) = 6;  // flag 3 has one counter
  ASSERT_TRUE(
      generator.WaitSyncFlagDifference("w", {0, 3}, out, generator.all_tiles())
          .ok());
  EXPECT_EQ(services.Flag(0, 0, 0, 1), 6);
  EXPECT_EQ(services.Flag(3, 0, 0, 1), 0);
  // The fence waits on the flags and pipelines of both banks.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_THAT(out[0].sync_flag_operation().flag_bank_mask(),
              ElementsAre(true, true));
  EXPECT_THAT(out[0].sync_flag_operation().pipeline_bank_mask(),
              ElementsAre(true, true));
  EXPECT_TRUE(services.Encode(out).ok());

  // A plain wait sets bank 0 only.
  ASSERT_TRUE(generator.WaitSyncFlags("w", nullptr, 1u << 0, 11, 1, out).ok());
  EXPECT_EQ(services.Flag(0, 1, 1, 0), 11);
  EXPECT_EQ(services.Flag(0, 1, 1, 1), 6);
  EXPECT_TRUE(services.Encode(out).ok());
}

TEST(CodeGeneratorTest, FlagWaitsRunOnPartitionTilesAndTheirReplicas) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  testing::GeneratorServices services(isa::testing::FirstGenerationChip(),
                                      options);
  TileCodeGenerator generator = services.Make<TileCodeGenerator>();
  std::vector<InstructionProto> out;
  // Every tile excluded: nothing emitted, nothing changed.
  ASSERT_TRUE(
      generator
          .WaitSyncFlags(
              "w", [](const TileCoord&) { return true; }, 1u << 3, 5, 64, out)
          .ok());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(services.Flag(3, 0, 0), 0);
  // Tiles of column 0 left out; the others and their replicas wait.
  ASSERT_TRUE(generator
                  .WaitSyncFlags(
                      "w",
                      [](const TileCoord& tile) { return tile.second == 0; },
                      1u << 3, 5, 64, out)
                  .ok());
  ASSERT_EQ(out.size(), 1u);
  std::vector<bool> expected(16, true);
  for (int row = 0; row < 4; ++row) expected[row * 4] = false;
  EXPECT_EQ(Enables(out[0]), expected);
  EXPECT_EQ(services.Flag(3, 3, 1), 5);
  EXPECT_EQ(services.Flag(3, 3, 0), 0);
  // A pipeline fence changes no flag.
  ASSERT_TRUE(generator.WaitSyncFlags("w", nullptr, 0, 7, 256, out).ok());
  EXPECT_EQ(services.Flag(3, 3, 1), 5);
  EXPECT_TRUE(services.Encode(out).ok());
}

TEST(CodeGeneratorTest, PipelineDifferenceWaitsOnEveryTile) {
  testing::GeneratorServices services;
  TileCodeGenerator generator = services.Make<TileCodeGenerator>();
  std::vector<InstructionProto> out;
  ASSERT_TRUE(generator.WaitSyncFlagDifferenceWithFence("w", 0, out).ok());
  EXPECT_TRUE(out.empty());
  services.Flag(14, 2, 1) = 3;  // behind pipeline 1
  ASSERT_TRUE(generator.WaitSyncFlagDifferenceWithFence("w", 2, out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Enables(out[0]), std::vector<bool>(16, true));
  EXPECT_EQ(out[0].sync_flag_operation().flag_value(), 3);
  // It waits on pipeline 1 and on every flag behind it.
  std::vector<bool> pipelines(10, false);
  pipelines[1] = true;
  EXPECT_THAT(out[0].sync_flag_operation().pipeline_mask(),
              ElementsAreArray(pipelines));
  std::vector<bool> flags(19, false);
  for (int32_t flag :
       tiles::SyncFlagWaitList(isa::testing::FirstGenerationChip(), 1)) {
    if (flag < 19) flags[flag] = true;
  }
  ASSERT_TRUE(flags[14]);
  EXPECT_EQ(Flags(out[0]), flags);
  EXPECT_EQ(services.Flag(14, 0, 0), 3);
  EXPECT_TRUE(services.Encode(out).ok());
}

TEST(CodeGeneratorTest, FullFenceThenToken) {
  for (bool preemption : {false, true}) {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_scalar_core()->set_preemption_supported(preemption);
    testing::GeneratorServices services(chip);
    TileCodeGenerator generator = services.Make<TileCodeGenerator>();
    std::vector<InstructionProto> out;
    // The flag decides the fence's modes: 0 when set, 1 when clear.
    ASSERT_TRUE(generator.EmitFullFenceAndToken(false, out).ok());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sync_flag_operation().fence_mode_a(), 1);
    EXPECT_EQ(out[0].sync_flag_operation().fence_mode_b(), 1);
    out.clear();
    ASSERT_TRUE(generator.EmitFullFenceAndToken(true, out).ok());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sync_flag_operation().fence_mode_a(), 0);
    EXPECT_THAT(out[0].sync_flag_operation().pipeline_mask(),
                ElementsAreArray(std::vector<bool>(10, true)));
    EXPECT_THAT(out[0].sync_flag_operation().flag_mask(),
                ::testing::Each(false));
    EXPECT_TRUE(out[0].sync_flag_operation().fence_bit_a());
    EXPECT_EQ(Enables(out[0]), std::vector<bool>(16, true));
    const isa::GlobalSyncTokenProto& token = out[1].global_sync_token();
    EXPECT_THAT(token.mode_mask(),
                ElementsAreArray({false, false, true, true, false}));
    EXPECT_EQ(token.has_preempt() && token.preempt(), preemption);
    EXPECT_TRUE(services.Encode(out).ok());
  }
}

TEST(CodeGeneratorTest, ReplicasShareLayout) {
  using tiles::testing::Box;
  using tiles::testing::Placed;
  // One partition: no tile has another replica to compare with.
  testing::GeneratorServices single;
  EXPECT_TRUE(single.Make<TileCodeGenerator>().ReplicasShareLayout(
      [](const TileCoord& tile) {
        return Placed(Box({0, tile.second}), 4, 0, 4 * tile.first);
      }));
  CompilerOptions halves;
  halves.mutable_parallelism()->set_column_groups(2);
  testing::GeneratorServices split(isa::testing::FirstGenerationChip(), halves);
  TileCodeGenerator generator = split.Make<TileCodeGenerator>();
  EXPECT_TRUE(generator.ReplicasShareLayout([](const TileCoord&) {
    return Placed(Box({0, 7}));
  }));
  EXPECT_FALSE(generator.ReplicasShareLayout([](const TileCoord& tile) {
    return Placed(Box({0, tile.second < 2 ? 7 : 3}));
  }));
  // Exactly one of the two empty, either way round.
  for (const bool base_empty : {false, true}) {
    EXPECT_FALSE(generator.ReplicasShareLayout([&](const TileCoord& tile) {
      return (tile.second < 2) != base_empty
                 ? Placed(Box({0, 7}))
                 : Placed(Box(model::kEmptyInterval));
    })) << base_empty;
  }
}

}  // namespace
}  // namespace korvex::emit
