/*
 * Builds trace configurations by hand and checks what TraceSetup makes of them: which ones it
 * refuses and with what status, which tiles and scalar pipelines end up registered, and how
 * registers and buffer space are counted. The small builders nest, pipelines into tile entries,
 * entries into chip entries, and those into a TraceSetup whose two buffers are already set. A test
 * then calls ConfigureTracing once and reads the result through the instrumenter. Some tests skip
 * the set-up and construct pipeline objects directly, with a buffer of 16 bytes so that its limit
 * is quickly reached.
 */
#include "debug/trace_setup.h"

#include <string>
#include <vector>

#include "debug/testing/trace_configs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::debug {
namespace {

using ::korvex::debug::testing::ScalarPipeline;
using ::korvex::debug::testing::TilePipeline;
using ::testing::ElementsAre;

// Three "op" instances per tile, chip 5.
ChipConfig Chip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(3);
  return chip;
}

// The id set here decides which chip entries apply: the tests below use 5 for a match and ids such
// as 4 or 6 for entries that must be passed over.
CompilerOptions ChipFive() {
  CompilerOptions options;
  options.set_chip_id(5);
  return options;
}

// One tile entry, which gives each listed tile the whole list of pipelines. Either list may be
// empty; the refusal cases depend on that.
trace::TileTraceConfigProto Tiles(
    std::vector<trace::TileIdProto> tiles,
    std::vector<trace::TracePipelineProto> pipelines) {
  trace::TileTraceConfigProto config;
  for (const auto& tile : tiles) *config.add_tile_ids() = tile;
  for (const auto& pipeline : pipelines) *config.add_pipelines() = pipeline;
  return config;
}

// One chip entry for all the listed ids. With no scalar pipelines the scalar core configuration
// stays unset, since only the mutable accessor inside the loop would create it.
trace::ChipTraceConfigProto ForChips(
    std::vector<uint32_t> ids, std::vector<trace::TileTraceConfigProto> tiles,
    std::vector<trace::TracePipelineProto> scalar = {}) {
  trace::ChipTraceConfigProto chip;
  for (uint32_t id : ids) chip.add_chip_ids(id);
  for (const auto& config : tiles) *chip.add_tile_configs() = config;
  if (!scalar.empty()) {
    for (const auto& pipeline : scalar) {
      *chip.mutable_scalar_core_config()->add_pipelines() = pipeline;
    }
  }
  return chip;
}

// A set-up with both buffers: tile rows of 4 bytes, scalar rows of 4.
std::unique_ptr<TraceSetup> Configured(
    std::vector<trace::ChipTraceConfigProto> chips,
    TraceBufferInfo scalar = {64, 32}) {
  trace::TraceConfigProto config;
  for (const auto& chip : chips) *config.add_chip_configs() = chip;
  auto setup = std::make_unique<TraceSetup>(Chip(), ChipFive(), config);
  // Buffer infos are {byte address, size in bytes}. At 4 bytes a row, the 16 bytes here are four
  // rows, enough for two records of 8 bytes.
  EXPECT_TRUE(setup->SetChipTraceBuffer(kTileTraceBuffer, {1024, 16}).ok());
  EXPECT_TRUE(setup->SetChipTraceBuffer(kScalarCoreTraceBuffer, scalar).ok());
  return setup;
}

TEST(TraceConfigTest, WireForms) {
  // A chosen oneof member is written even when 0.
  EXPECT_EQ(TilePipeline(0).SerializeAsString(), std::string("\x08\x00", 2));
  // Packed when written; packed and unpacked both read.
  trace::ChipTraceConfigProto chip;
  chip.add_chip_ids(1);
  // 300 does not fit one varint byte, so the list also covers an element that takes two.
  chip.add_chip_ids(300);
  EXPECT_EQ(chip.SerializeAsString(), "\x0a\x03\x01\xac\x02");
  trace::ChipTraceConfigProto unpacked;
  ASSERT_TRUE(unpacked.ParseFromString("\x08\x01\x08\xac\x02"));
  EXPECT_THAT(unpacked.chip_ids(), ElementsAre(1, 300));
  trace::TracePipelineProto instances;
  // The length is given because the bytes contain a zero, at which a plain literal would be cut
  // off.
  ASSERT_TRUE(instances.ParseFromString(std::string("\x1a\x02\x00\x02", 4)));
  EXPECT_THAT(instances.instances(), ElementsAre(0, 2));
}

// Each case is one configuration and the exact status expected of it. The grid has four rows and
// four columns, so 4 is the first row or column out of range. A duplicate counts whether it comes
// from two tile entries or from one chip id listed twice, and an entry without chip ids is an
// error even beside one that matches. A scalar buffer of {0, 0} reads as not set.
TEST(TraceSetupTest, ConfigurationRefusals) {
  const trace::TileIdProto origin = MakeTileId(0, 0);
  struct Case {
    const char* name;
    std::vector<trace::ChipTraceConfigProto> chips;
    absl::Status status;
  };
  const std::vector<Case> cases = {
      {"no chip ids",
       {ForChips({}, {}), ForChips({5}, {})},
       absl::InvalidArgumentError("Chip id cannot be empty.")},
      {"no tile ids",
       {ForChips({5}, {Tiles({}, {TilePipeline(0)})})},
       absl::InvalidArgumentError("Tile id cannot be empty.")},
      {"row beyond",
       {ForChips({5}, {Tiles({MakeTileId(4, 0)}, {})})},
       absl::InvalidArgumentError(
           "Configuration tile id is beyond the valid range.")},
      {"column beyond",
       {ForChips({5}, {Tiles({MakeTileId(0, 4)}, {})})},
       absl::InvalidArgumentError(
           "Configuration tile id is beyond the valid range.")},
      {"negative row",
       {ForChips({5}, {Tiles({MakeTileId(0xffffffffu, 0)}, {})})},
       absl::InvalidArgumentError(
           "Configuration tile id is beyond the valid range.")},
      {"same kind twice",
       {ForChips({5}, {Tiles({origin}, {TilePipeline(3)}),
                       Tiles({origin}, {TilePipeline(3)})})},
       absl::InvalidArgumentError("Duplicated pipeline.")},
      {"chip listed twice",
       {ForChips({5, 5}, {Tiles({origin}, {TilePipeline(3)})})},
       absl::InvalidArgumentError("Duplicated pipeline.")},
      {"unknown tile kind",
       {ForChips({5}, {Tiles({origin}, {TilePipeline(11)})})},
       absl::InvalidArgumentError("Unknown tile pipeline.")},
      {"unknown scalar kind",
       {ForChips({5}, {}, {ScalarPipeline(4)})},
       absl::InvalidArgumentError("Unknown scalar pipeline.")},
      {"instance beyond the count",
       {ForChips({5}, {Tiles({origin}, {TilePipeline(0, {3})})})},
       absl::InvalidArgumentError("Pipeline instance 3 of 3 instances.")},
      {"other chips' tiles are not checked",
       {ForChips({4}, {Tiles({MakeTileId(9, 9)}, {})})},
       absl::OkStatus()},
  };
  for (const Case& c : cases) {
    // A new set-up is made for each case, because a failed ConfigureTracing keeps what it had
    // applied and would affect the next case.
    EXPECT_EQ(Configured(c.chips)->ConfigureTracing(), c.status) << c.name;
  }
  // A matching chip needs the scalar buffer, even for tiles alone.
  EXPECT_EQ(Configured({ForChips({5}, {Tiles({origin}, {})})}, {0, 0})
                ->ConfigureTracing(),
            absl::NotFoundError("Scalar core trace buffer info is not set."));
}

TEST(TraceSetupTest, RegistersPipelinesPerTile) {
  // Neither 4 nor 6 is this executable's chip, so configuring succeeds and creates no
  // instrumenter.
  std::unique_ptr<TraceSetup> absent = Configured({ForChips({4, 6}, {})});
  ASSERT_TRUE(absent->ConfigureTracing().ok());
  EXPECT_EQ(absent->instrumenter(), nullptr);

  trace::TracePipelineProto scalar_kind_on_tile = ScalarPipeline(3);
  // Chip 5 is only the second id of the entry, so the whole id list has to be searched. Tile (2,
  // 1) appears in two tile entries, and the scalar list ends with a pipeline that sets the tile
  // member of the oneof.
  std::unique_ptr<TraceSetup> setup = Configured({ForChips(
      {3, 5},
      {Tiles({MakeTileId(2, 1), MakeTileId(0, 3)},
             {TilePipeline(0), TilePipeline(1, {0, 2})}),
       Tiles({MakeTileId(2, 1)}, {TilePipeline(8), TilePipeline(2, {2})}),
       Tiles({MakeTileId(1, 1)}, {scalar_kind_on_tile})},
      {ScalarPipeline(2), TilePipeline(1)})});
  ASSERT_TRUE(setup->ConfigureTracing().ok());
  const TraceInstrumenter& instrumenter = *setup->instrumenter();
  // Rows are byte addresses divided by the 4-byte row: 64 / 4 = 16 for the first and (64 + 32) / 4
  // = 24 for the end, which is exclusive.
  EXPECT_EQ(instrumenter.scalar_rows(), std::make_pair(16, 24));
  EXPECT_TRUE(instrumenter.has_tile_pipelines());
  EXPECT_TRUE(instrumenter.has_scalar_pipelines());

  // Tiles are expected in index order, not in the order configured: (0, 3), (1, 1) and (2, 1) have
  // indexes 3, 5 and 9, although (2, 1) was listed first.
  std::vector<std::pair<uint32_t, uint32_t>> tiles;
  for (const trace::TileIdProto& tile : instrumenter.TilesWithPipelines()) {
    tiles.emplace_back(tile.row(), tile.column());
  }
  EXPECT_THAT(tiles, ElementsAre(std::make_pair(0u, 3u), std::make_pair(1u, 1u),
                                 std::make_pair(2u, 1u)));
  // Two entries for one tile share its pipeline set.
  const TileTracePipeline& shared = *instrumenter.TilePipelines(2, 1);
  // The id is the tile's index, 2 x 4 + 1 = 9 on four columns.
  EXPECT_EQ(shared.id(), 9);
  EXPECT_EQ(shared.buffer().address, 1024);
  // No instances listed: every flag of the storage word, past the three.
  EXPECT_EQ(shared.Entry(0)->instances.SetBits().size(), 32u);
  EXPECT_EQ(shared.Entry(1)->name, "widetonarrow");
  EXPECT_THAT(shared.Entry(1)->instances.SetBits(), ElementsAre(0, 2));
  EXPECT_EQ(shared.Entry(8)->name, "mesh2");
  // The wide-to-narrow kinds have one instance per thread (three here).
  EXPECT_THAT(shared.Entry(2)->instances.SetBits(), ElementsAre(2));
  // A kind from the other member reads as kind 0.
  EXPECT_EQ(instrumenter.TilePipelines(1, 1)->Entry(0)->name, "op");
  const ScalarCoreTracePipeline& scalar = *instrumenter.ScalarCorePipelines();
  // The tiles take ids 0 to 15, and the scalar core takes the next one.
  EXPECT_EQ(scalar.id(), 16);
  EXPECT_EQ(scalar.Entry(2)->name, "activation");
  // The infeed entry comes from the tile pipeline of kind 1 in the scalar list: its scalar member
  // is unset and reads as 0. That is also why kind 1, the outfeed, is absent below.
  EXPECT_EQ(scalar.Entry(0)->name, "infeed");
  EXPECT_FALSE(scalar.HasPipeline(1));

  isa::InstructionProto instruction;
  // Tiles 4 and 9 are enabled, but tile 4, at (1, 0), has no pipelines, so only tile 9 may be
  // returned.
  for (int i = 0; i < 16; ++i) instruction.add_tile_enables(i == 9 || i == 4);
  const std::vector<trace::TileIdProto> traced =
      instrumenter.TilesOfInstruction(instruction);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].row(), 2u);
  EXPECT_EQ(traced[0].column(), 1u);
}

// On a grid of two rows by eight columns a tile's index is row x 8 +
// column, both ways.
TEST(TraceSetupTest, WideGridsNumberTilesByColumns) {
  // There are still 16 tiles, but rows and columns now differ, which tells the two factors apart:
  // (1, 5) is 1 x 8 + 5 = 13, whereas multiplying by the row count would give 7.
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_tile_rows(2);
  chip.mutable_tile_config()->set_tile_columns(8);
  trace::TraceConfigProto config;
  *config.add_chip_configs() =
      ForChips({5}, {Tiles({MakeTileId(1, 5)}, {TilePipeline(3)})});
  TraceSetup setup(chip, ChipFive(), config);
  ASSERT_TRUE(setup.SetChipTraceBuffer(kTileTraceBuffer, {1024, 16}).ok());
  ASSERT_TRUE(setup.SetChipTraceBuffer(kScalarCoreTraceBuffer, {64, 32}).ok());
  ASSERT_TRUE(setup.ConfigureTracing().ok());
  const TraceInstrumenter& instrumenter = *setup.instrumenter();
  ASSERT_NE(instrumenter.TilePipelines(1, 5), nullptr);
  EXPECT_EQ(instrumenter.TilePipelines(1, 5)->id(), 13);
  EXPECT_EQ(instrumenter.TilePipelines(0, 5), nullptr);
  const std::vector<trace::TileIdProto> tiles =
      instrumenter.TilesWithPipelines();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(std::make_pair(tiles[0].row(), tiles[0].column()),
            std::make_pair(1u, 5u));
  isa::InstructionProto instruction;
  // The reverse direction: flag 13 must become row 13 / 8 = 1 and column 13 % 8 = 5.
  for (int i = 0; i < 16; ++i) instruction.add_tile_enables(i == 13);
  const std::vector<trace::TileIdProto> traced =
      instrumenter.TilesOfInstruction(instruction);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(std::make_pair(traced[0].row(), traced[0].column()),
            std::make_pair(1u, 5u));
}

TEST(TraceSetupTest, RegisterRowsAndBufferSpace) {
  ChipConfig chip = Chip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  const TileTracePipeline tile(0, &chip, {0, 16});
  // With two instances there are 3 x 2 registers for the first three kinds and one for each of the
  // other eight, 14 in all. Each holds 8 bytes, two rows, so index 13 starts at row 26 and index
  // 14 is refused.
  for (int32_t index = 0; index <= 13; ++index) {
    EXPECT_EQ(tile.TraceRegisterRow(index).value(), 2 * index);
  }
  EXPECT_EQ(tile.TraceRegisterRow(14).status(),
            absl::OutOfRangeError("Trace register index is out of range."));
  EXPECT_FALSE(tile.TraceRegisterRow(-1).ok());
  const ScalarCoreTracePipeline scalar(16, &chip, {0, 16});
  EXPECT_TRUE(scalar.TraceRegisterRow(5).ok());  // rows 10, 11 of 12
  EXPECT_FALSE(scalar.TraceRegisterRow(6).ok());

  TileTracePipeline space(0, &chip, {0, 16});
  EXPECT_TRUE(space.ReserveTraceBytes(8).ok());
  EXPECT_TRUE(space.ReserveTraceBytes(8).ok());
  EXPECT_EQ(space.ReserveTraceBytes(8),
            absl::OutOfRangeError("Trace data overflows the buffer capacity."));
  // The refused third reservation is counted too: 3 x 8 = 24, although the buffer holds 16.
  EXPECT_EQ(space.used_bytes(), 24);
}

TEST(TraceSetupDeathTest, RowsAreWhole) {
  const ChipConfig chip = Chip();
  const TileTracePipeline tile(0, &chip, {0, 16});
  // 6 bytes are one and a half rows of 4. The check ends the process with exit code 1 and returns
  // no status, so the test needs a child process.
  EXPECT_EXIT(tile.BytesToRows(6), ::testing::ExitedWithCode(1),
              "not whole rows");
  EXPECT_EXIT(TileTracePipeline(0, nullptr, {}), ::testing::ExitedWithCode(1),
              "'config' Must be non-null");
}

}  // namespace
}  // namespace korvex::debug
