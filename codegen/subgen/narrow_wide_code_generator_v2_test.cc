#include "codegen/subgen/narrow_wide_code_generator_v2.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "emit/testing/generator_services.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::testing::Box;
using tiles::testing::Parameters;
using tiles::testing::Placed;

// The embedded chip with the high-bandwidth narrow path: `parallelism`
// rows per high-bandwidth step, 8-byte normal transfers of 4-byte rows.
ChipConfig HighBandwidthChip(int32_t parallelism) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_wide_parallelism(parallelism);
  chip.mutable_tile_config()->set_narrow_memory_row_bytes(4);
  chip.mutable_tile_config()->set_narrow_transfer_bytes(8);
  return chip;
}

// A double buffer of `rows` narrow rows from byte `address` on.
model::MemoryBuffer NarrowRows(int32_t rows, int32_t address = 0) {
  model::MemoryBuffer buffer = Placed(Box({0, 4 * rows - 1}), 4, 0, address);
  buffer.SetSlice(buffer.allocated());
  return buffer;
}

// Four rows of 32 bytes: halves of two rows.
model::TensorMemoryBuffer WideHalves() {
  model::TensorMemoryBuffer wide = Parameters(256, 4, 16, 8, 4, 8, 1);
  wide.byte_address = 64;
  return wide;
}

// The narrow rows one step of a transfer moves.
int32_t NarrowRowStep(const InstructionProto& instruction) {
  return instruction.dma().narrow_wide().rows_per_access();
}

std::vector<emit::SyncFlagAccess> NoConditions(const TileCoord&, int32_t) {
  return {};
}

TEST(NarrowWideV2StepTest, BandwidthModeComesFromTheTileOptions) {
  const emit::BandwidthModeSelector mode =
      NarrowWideBandwidthMode(HighBandwidthChip(2));
  EXPECT_EQ(mode.normal_rows, 2);
  EXPECT_EQ(mode.high_bandwidth_rows, 2);
  EXPECT_FALSE(mode.enabled);
  ChipConfig uneven = HighBandwidthChip(2);
  uneven.mutable_tile_config()->set_narrow_transfer_bytes(6);
  EXPECT_EXIT(NarrowWideBandwidthMode(uneven), ::testing::ExitedWithCode(1),
              "");
}

TEST(NarrowWideV2StepTest, DoubleBufferStepsHalveUntilTheyDivide) {
  struct Case {
    int32_t rows;
    int32_t rows_per_step;
    int32_t step;
  };
  for (const Case& c : std::vector<Case>{
           {6, 4, 2}, {5, 4, 1}, {8, 4, 4}, {12, 8, 4}, {3, 1, 1}}) {
    EXPECT_EQ(DoubleBufferRowStep(4 * c.rows, 4, c.rows_per_step), c.step)
        << c.rows << " rows from " << c.rows_per_step;
  }
  EXPECT_EXIT(DoubleBufferRowStep(6, 4, 4), ::testing::ExitedWithCode(1), "");
}

class NarrowWideV2Test : public ::testing::Test {
 protected:
  explicit NarrowWideV2Test(int32_t parallelism = 4)
      : services_(HighBandwidthChip(parallelism)),
        generator_(services_.Make<NarrowWideCodeGeneratorV2>()) {}

  emit::testing::GeneratorServices services_;
  NarrowWideCodeGeneratorV2 generator_;
  std::vector<InstructionProto> program_;
};

TEST_F(NarrowWideV2Test, WideHalvesIntoNarrowHalvesByTheDividingStep) {
  // Four-row steps on a slice from row 0; six rows to move take two-row
  // steps, five rows single ones, and no bytes leave the tile out.
  for (const auto& [count, step] :
       std::vector<std::pair<int32_t, int32_t>>{{24, 2}, {20, 1}, {32, 4}}) {
    const int32_t bytes = count;
    program_.clear();
    const absl::StatusOr<tiles::SyncFlagDelta> delta =
        generator_.WideDoubleBufferToNarrowDoubleBuffer(
            "w", [&](const TileCoord&) { return bytes; },
            [](const TileCoord&) { return WideHalves(); },
            [](const TileCoord&) { return NarrowRows(16); }, NoConditions,
            NoConditions, 0, program_);
    ASSERT_TRUE(delta.ok()) << delta.status();
    ASSERT_EQ(program_.size(), 1u);
    EXPECT_EQ(NarrowRowStep(program_[0]), step) << bytes;
    EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
  }
  program_.clear();
  const absl::StatusOr<tiles::SyncFlagDelta> none =
      generator_.WideDoubleBufferToNarrowDoubleBuffer(
          "w", [](const TileCoord&) { return 0; },
          [](const TileCoord&) { return WideHalves(); },
          [](const TileCoord&) { return NarrowRows(16); }, NoConditions,
          NoConditions, 0, program_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(program_.empty());
}

TEST_F(NarrowWideV2Test, ParameterHalvesMoveWholeFastSteps) {
  // 20 parameter bytes, rounded up to whole four-row steps of 4-byte rows:
  // one 8-row pass of the narrow half (rounding to the normal two-row steps
  // would leave a 6-row pass; not rounding, 5 rows that no step divides).
  model::TensorMemoryBuffer wide = Parameters(256, 4, 20, 1, 4, 1, 1);
  wide.byte_address = 64;
  ASSERT_EQ(wide.ParameterBytes(), 20);
  ASSERT_TRUE(generator_
                  .WideToNarrowDoubleBuffer(
                      "w", [](const TileCoord&) { return false; },
                      [&](const TileCoord&) { return wide; },
                      [](const TileCoord&) { return NarrowRows(16); }, 0, {},
                      {}, program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(NarrowRowStep(program_[0]), 4);
  std::vector<std::string> loops;
  for (const isa::TtuLoopProto& loop : program_[0].dma().write().loops()) {
    if (!loop.name().empty()) {
      loops.push_back(
          absl::StrCat(loop.name(), " ", loop.limit(), " ", loop.step()));
    }
  }
  EXPECT_EQ(loops, std::vector<std::string>{"row 4 4"});
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

TEST_F(NarrowWideV2Test, PairStepsStartFromTheSmallerBuffer) {
  // The second buffer starts off the row group: it moves in normal steps
  // of two rows, which then bound the pair.
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      generator_.WideDoubleBufferToNarrowPair(
          "w", [](const TileCoord&) { return 32; },
          [](const TileCoord&) { return WideHalves(); },
          [](const TileCoord&) { return NarrowRows(8, 0); },
          [](const TileCoord&) { return NarrowRows(8, 40); }, NoConditions,
          NoConditions, 0, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(NarrowRowStep(program_[0]), 2);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

TEST_F(NarrowWideV2Test, PairSkipsATileWhoseSecondBufferIsEmpty) {
  int32_t byte_counts_asked = 0;
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      generator_.WideDoubleBufferToNarrowPair(
          "w",
          [&](const TileCoord&) {
            ++byte_counts_asked;
            return 32;
          },
          [](const TileCoord&) { return WideHalves(); },
          [](const TileCoord&) { return NarrowRows(8); },
          [](const TileCoord& tile) {
            model::MemoryBuffer second = NarrowRows(8, 64);
            if (tile.first == 0) second.SetSlice(Box(model::kEmptyInterval));
            return second;
          },
          NoConditions, NoConditions, 0, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(byte_counts_asked, 12);
}

TEST_F(NarrowWideV2Test, NarrowHalvesIntoWideHalvesCountTheWidePasses) {
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      generator_.NarrowDoubleBufferToWideDoubleBuffer(
          "n", [](const TileCoord& tile) { return tile.second == 3 ? 0 : 128; },
          [](const TileCoord&) { return NarrowRows(16); }, std::nullopt,
          [](const TileCoord&) { return WideHalves(); }, NoConditions,
          NoConditions, 0, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_TRUE(program_[0].dma().has_read());
  // 128 bytes through halves of 64 bytes: two passes per tile.
  for (int32_t row = 0; row < 4; ++row) {
    for (int32_t column = 0; column < 4; ++column) {
      EXPECT_EQ(delta->tile_counters().At(13, row, column, 0),
                column == 3 ? 0 : 2);
    }
  }
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

TEST_F(NarrowWideV2Test, NarrowToWideAsksTheWideSideFirst) {
  std::vector<std::string> asked;
  const absl::StatusOr<tiles::SyncFlagDelta> delta = generator_.NarrowToWide(
      "n",
      [&](const TileBankKey&) {
        asked.push_back("narrow");
        return NarrowRows(4);
      },
      std::nullopt,
      [&](const TileBankKey& key) {
        asked.push_back("wide");
        // Eight lines of four bytes fill each 32-byte row.
        model::TensorMemoryBuffer wide = Parameters(32, 4, 16, 8, 4, 8, 1);
        wide.byte_address = 64;
        // Tile (0, 0) holds no wide layout.
        if (key.row == 0 && key.column == 0)
          wide.layout.tensor.box.z = model::kEmptyInterval;
        return wide;
      },
      0, {}, {}, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[0], "wide");
  EXPECT_EQ(asked[1], "wide");
  EXPECT_EQ(asked[2], "narrow");
  EXPECT_EQ(asked.size(), 31u);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

}  // namespace
}  // namespace korvex::codegen
