#include "codegen/subgen/narrow_wide_code_generator.h"

#include <string>
#include <vector>

#include "emit/testing/generator_services.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::testing::Box;
using tiles::testing::Parameters;
using tiles::testing::Placed;

// Tile (0, 1) holds nothing on the narrow side.
bool Idle(const TileCoord& tile) { return tile == TileCoord{0, 1}; }

// 64 bytes in 16 narrow rows.
model::MemoryBuffer Narrow(const TileCoord& tile) {
  model::MemoryBuffer buffer = Placed(Box({0, 63}), 4, 0, 512);
  buffer.SetSlice(Idle(tile) ? Box(model::kEmptyInterval) : buffer.allocated());
  return buffer;
}

// A double buffer of 32 narrow rows.
model::MemoryBuffer NarrowHalves(const TileCoord&) {
  model::MemoryBuffer buffer = Placed(Box({0, 127}), 4, 0, 1024);
  buffer.SetSlice(buffer.allocated());
  return buffer;
}

// `rows` wide rows of `z_out` lines of 4 bytes: 64 lines fill a row.
model::TensorMemoryBuffer Wide(int32_t rows, int32_t z_out = 64) {
  model::TensorMemoryBuffer wide =
      Parameters(256, 4, 4 * rows, z_out, 4, z_out, 1);
  wide.byte_address = 64;
  return wide;
}

// Four rows of 32 bytes: halves of two rows, 64 bytes a pass.
model::TensorMemoryBuffer WideHalves(const TileCoord&) { return Wide(4, 8); }

int32_t EnabledTiles(const InstructionProto& instruction) {
  int32_t count = 0;
  for (bool enabled : instruction.tile_enables()) count += enabled ? 1 : 0;
  return count;
}

class NarrowWideTest : public ::testing::Test {
 protected:
  explicit NarrowWideTest(
      const ChipConfig& chip = isa::testing::FirstGenerationChip())
      : services_(chip),
        generator_(services_.Make<NarrowWideCodeGeneratorV1>()) {}

  // The flag of every tile (bank 0) in a delta.
  static std::vector<int32_t> Flags(const tiles::SyncFlagDelta& delta,
                                    int32_t flag, int32_t bank = 0) {
    std::vector<int32_t> values;
    for (int32_t row = 0; row < 4; ++row) {
      for (int32_t column = 0; column < 4; ++column) {
        values.push_back(delta.tile_counters().At(flag, row, column, bank));
      }
    }
    return values;
  }

  emit::testing::GeneratorServices services_;
  NarrowWideCodeGeneratorV1 generator_;
  std::vector<InstructionProto> program_;
};

TEST_F(NarrowWideTest, NarrowToWideVisitsEveryBankOfEveryHoldingTile) {
  services_.Flag(13, 2, 3) = 6;
  const SyncFlagRef wait[] = {
      {13, std::nullopt, 1, 1, tiles::kPosition6Kind, false, false}};
  const absl::StatusOr<tiles::SyncFlagDelta> delta = generator_.NarrowToWide(
      "n",
      [](const TileBankKey& key) {
        return Narrow({key.row, key.column});
      },
      std::nullopt, [](const TileBankKey&) { return Wide(4); },
      /*attribute=*/1, wait, {}, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  // One bank on the embedded chip. Tile (2, 3) waits for a value of its
  // own, so it gets an instruction of its own; the other 14 share one.
  ASSERT_EQ(program_.size(), 2u);
  EXPECT_EQ(EnabledTiles(program_[0]), 14);
  EXPECT_EQ(EnabledTiles(program_[1]), 1);
  EXPECT_TRUE(program_[1].tile_enables(11));
  EXPECT_EQ(program_[1].dma().read_sync_flags(0).initial_value(), 7);
  EXPECT_EQ(program_[0].name(), "");
  EXPECT_EQ(program_[0].id().kind(), 1);
  // The sync point on the wide nest's row loop: four passes per tile.
  std::vector<int32_t> expected(16, 4);
  expected[1] = 0;
  EXPECT_EQ(Flags(*delta, 13), expected);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);

  // Without a sync point the transfer advances nothing.
  program_.clear();
  const absl::StatusOr<tiles::SyncFlagDelta> none = generator_.NarrowToWide(
      "n",
      [](const TileBankKey& key) {
        return Narrow({key.row, key.column});
      },
      std::nullopt, [](const TileBankKey&) { return Wide(4); }, 0, {}, {},
      program_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(Flags(*none, 13), std::vector<int32_t>(16, 0));
}

// This variant asks the narrow side first, and a pair's second narrow
// buffer only once the tile has bytes to move.
TEST_F(NarrowWideTest, AsksTheNarrowSideFirst) {
  std::vector<std::string> asked;
  ASSERT_TRUE(generator_
                  .NarrowToWide(
                      "n",
                      [&](const TileBankKey& key) {
                        asked.push_back("narrow");
                        return Narrow({key.row, key.column});
                      },
                      std::nullopt,
                      [&](const TileBankKey&) {
                        asked.push_back("wide");
                        return Wide(4);
                      },
                      0, {}, {}, program_)
                  .ok());
  // The idle tile (0, 1) is never asked its wide buffer.
  ASSERT_EQ(asked.size(), 31u);
  EXPECT_EQ(asked[0], "narrow");
  EXPECT_EQ(asked[1], "wide");
  EXPECT_EQ(asked[2], "narrow");
  EXPECT_EQ(asked[3], "narrow");

  program_.clear();
  int32_t seconds_asked = 0;
  const auto no_conditions = [](const TileCoord&, int32_t) {
    return std::vector<emit::SyncFlagAccess>();
  };
  ASSERT_TRUE(
      generator_
          .WideDoubleBufferToNarrowPair(
              "w",
              [](const TileCoord& tile) { return tile.second == 3 ? 0 : 128; },
              WideHalves, NarrowHalves,
              [&](const TileCoord& tile) {
                ++seconds_asked;
                return NarrowHalves(tile);
              },
              no_conditions, no_conditions, 0, program_)
          .ok());
  EXPECT_EQ(seconds_asked, 12);
}

class TwoBankNarrowWideTest : public NarrowWideTest {
 protected:
  static ChipConfig TwoBanks() {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_threads_per_tile(2);
    return chip;
  }
  TwoBankNarrowWideTest() : NarrowWideTest(TwoBanks()) {}
};

TEST_F(TwoBankNarrowWideTest, NarrowToWideTakesEachBankOnItsOwn) {
  std::vector<TileBankKey> asked;
  const absl::StatusOr<tiles::SyncFlagDelta> delta = generator_.NarrowToWide(
      "n",
      [&](const TileBankKey& key) {
        asked.push_back(key);
        return Narrow({key.row, key.column});
      },
      std::nullopt, [](const TileBankKey&) { return Wide(4); }, 1, {}, {},
      program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  ASSERT_EQ(asked.size(), 32u);
  EXPECT_EQ(asked[1].bank, 1);
  EXPECT_EQ(Flags(*delta, 13, 1)[0], 4);
  // The same instruction on both banks: one record with both.
  ASSERT_EQ(program_.size(), 1u);
}

TEST_F(NarrowWideTest, DoubleBufferedTransfersCountTheirPasses) {
  const auto narrow = [](const TileCoord& tile) { return Narrow(tile); };
  const auto wide = WideHalves;
  const auto no_conditions = [](const TileCoord&, int32_t) {
    return std::vector<emit::SyncFlagAccess>();
  };
  // 64 bytes into the halves: one pass.
  absl::StatusOr<tiles::SyncFlagDelta> to_wide =
      generator_.NarrowToWideDoubleBuffer("n", narrow, std::nullopt, wide, {},
                                          no_conditions, 0, program_);
  ASSERT_TRUE(to_wide.ok()) << to_wide.status();
  EXPECT_EQ(Flags(*to_wide, 13)[0], 1);
  EXPECT_EQ(Flags(*to_wide, 13)[1], 0);

  // From the halves into the 64 bytes of the slice, walked row by row,
  // the sync point on its innermost loop: 16 passes on flag 11.
  const absl::StatusOr<tiles::SyncFlagDelta> to_narrow =
      generator_.WideDoubleBufferToNarrow("w", wide, narrow, 1, {}, {},
                                          program_);
  ASSERT_TRUE(to_narrow.ok()) << to_narrow.status();
  EXPECT_EQ(Flags(*to_narrow, 11)[0], 16);

  // Halves into the halves of a 32-row narrow buffer, 128 bytes: the
  // narrow side's 32 rows, all in its first half.
  const absl::StatusOr<tiles::SyncFlagDelta> both =
      generator_.WideDoubleBufferToNarrowDoubleBuffer(
          "w", [](const TileCoord&) { return 128; }, wide, NarrowHalves,
          no_conditions, no_conditions, 0, program_);
  ASSERT_TRUE(both.ok()) << both.status();
  EXPECT_EQ(Flags(*both, 11)[5], 32);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

// 64 bytes fill one of the 256-byte rows: a single pass into the first
// half of a double buffer of two-row halves, one row of two.
TEST_F(NarrowWideTest, OneRowIntoHalvesOfTwoRowsEncodes) {
  const absl::StatusOr<tiles::SyncFlagDelta> delta =
      generator_.NarrowToWideDoubleBuffer(
          "n", [](const TileCoord& tile) { return Narrow(tile); }, std::nullopt,
          [](const TileCoord&) { return Wide(4); }, {},
          [](const TileCoord&, int32_t) {
            return std::vector<emit::SyncFlagAccess>();
          },
          0, program_);
  ASSERT_TRUE(delta.ok()) << delta.status();
  EXPECT_EQ(Flags(*delta, 13)[0], 1);
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(program_[0].dma().write().loops(0).limit(), 0);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);
}

// Narrow-wide streams of this chip address narrow memory in 4-byte rows:
// a piece at byte b is read and written from row b / 4, its 64 bytes in 16
// rows, however high in narrow memory it lies.
TEST_F(NarrowWideTest, NarrowSidesAddressNarrowRows) {
  const auto no_conditions = [](const TileCoord&, int32_t) {
    return std::vector<emit::SyncFlagAccess>();
  };
  for (const int32_t address : {512, 4096, 150000}) {
    SCOPED_TRACE(address);
    const auto narrow = [address](const TileCoord&) {
      model::MemoryBuffer buffer = Placed(Box({0, 63}), 4, 0, address);
      buffer.SetSlice(buffer.allocated());
      return buffer;
    };
    std::vector<InstructionProto> program;
    ASSERT_TRUE(generator_
                    .NarrowToWideDoubleBuffer("n", narrow, std::nullopt,
                                              WideHalves, {}, no_conditions, 0,
                                              program)
                    .ok());
    ASSERT_TRUE(generator_
                    .WideDoubleBufferToNarrow("w", WideHalves, narrow, 1, {},
                                              {}, program)
                    .ok());
    ASSERT_EQ(program.size(), 2u);
    const isa::TtuConfigProto& read = program[0].dma().read();
    const isa::TtuConfigProto& write = program[1].dma().write();
    EXPECT_EQ(read.base_address(), static_cast<uint32_t>(address / 4));
    EXPECT_EQ(write.base_address(), static_cast<uint32_t>(address / 4));
    EXPECT_EQ(read.loops(0).limit(), 15);  // the last of 16 rows
    EXPECT_EQ(write.loops(0).limit(), 15);
    EXPECT_TRUE(services_.Encode(program).ok()) << services_.Encode(program);
  }
}

TEST_F(NarrowWideTest, SkipRulesAndTheUnbuiltCopy) {
  const auto wide = [](const TileCoord&) { return Wide(4); };
  // The skip callback alone decides: the idle tile takes part.
  ASSERT_TRUE(generator_
                  .WideToNarrowDoubleBuffer(
                      "w",
                      [](const TileCoord& tile) { return tile.first == 3; },
                      wide, NarrowHalves, 1, {}, {}, program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(EnabledTiles(program_[0]), 12);

  // No bytes anywhere: nothing emitted, nothing advanced.
  program_.clear();
  const absl::StatusOr<tiles::SyncFlagDelta> none =
      generator_.WideDoubleBufferToNarrowDoubleBuffer(
          "w", [](const TileCoord&) { return 0; }, wide, NarrowHalves,
          [](const TileCoord&, int32_t) {
            return std::vector<emit::SyncFlagAccess>();
          },
          [](const TileCoord&, int32_t) {
            return std::vector<emit::SyncFlagAccess>();
          },
          0, program_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(program_.empty());
  EXPECT_EQ(Flags(*none, 11), std::vector<int32_t>(16, 0));

  // WideToNarrow skips the idle tile.
  ASSERT_TRUE(generator_
                  .WideToNarrow(
                      "w", wide,
                      [](const TileCoord& tile) { return Narrow(tile); }, 1, {},
                      {}, program_)
                  .ok());
  ASSERT_EQ(program_.size(), 1u);
  EXPECT_EQ(EnabledTiles(program_[0]), 15);
  EXPECT_TRUE(services_.Encode(program_).ok()) << services_.Encode(program_);

  const absl::StatusOr<tiles::SyncFlagDelta> refused =
      generator_.NarrowDoubleBufferToWideDoubleBuffer(
          "x", nullptr, nullptr, std::nullopt, nullptr, nullptr, nullptr, 0,
          program_);
  EXPECT_EQ(refused.status().code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(refused.status().message(), "Not yet implemented");
}

TEST(NarrowWideHalvesTest, HalvesOfTheWideBuffer) {
  // Four rows: halves of two rows apart, whose copy passes twice for 1024
  // bytes.
  const tiles::LoopNest even =
      NarrowWideCodeGenerator::HalvesNest(Wide(4), 1024);
  EXPECT_EQ(even.loops.at(0).Trip(), 2);
  EXPECT_EQ(even.loops.at(1).Trip(), 2);
  EXPECT_EQ(even.double_buffer_offset, 2);
  // Five rows split into two and three: the halves of a double buffer
  // must be equal.
  EXPECT_EXIT(NarrowWideCodeGenerator::HalvesNest(Wide(5), 1024),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
