#include "config/chip_config_loader.h"

#include <string>

#include "config/chip_config_type_aliases.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

std::string EmbeddedChipConfigBytes() {
  const EmbeddedFile* file =
      FindEmbeddedFile(ChipConfigFileTable(), "v1_config.binarypb");
  if (file == nullptr) return "";
  return std::string(file->contents());
}

TEST(LoadChipConfigTest, FirstGenerationTopLevelValues) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  EXPECT_EQ(config.clock_frequency_hz(), 500000000);
  EXPECT_EQ(config.chip_code_name(), "tessik");
  EXPECT_EQ(config.chip_variant(), CHIP_VARIANT_1);
  EXPECT_EQ(config.param_22(), 3);
  EXPECT_EQ(config.process_corner(), "tt0p7v0p75v85c");
  EXPECT_TRUE(config.has_process_corner());
  // Stored as explicit false values.
  EXPECT_TRUE(config.has_flag_29());
  EXPECT_FALSE(config.flag_29());
  EXPECT_TRUE(config.has_flag_102());
  // Absent, so its default applies.
  EXPECT_FALSE(config.has_param_260());
  EXPECT_EQ(config.param_260(), 800);
  EXPECT_EQ(config.vendor().size() + config.process_node().size(), 12u);
}

TEST(LoadChipConfigTest, FirstGenerationTileGeometry) {
  // Read through the name of the carrying field's type.
  const ChipConfig config = LoadChipConfig(0);
  const TileConfig& tiles = config.tile_config();
  EXPECT_EQ(tiles.tile_columns(), 4);
  EXPECT_EQ(tiles.tile_rows(), 4);
  EXPECT_EQ(tiles.threads_per_tile(), 1);
  EXPECT_EQ(tiles.narrow_memory_bytes(), 196608);
  EXPECT_EQ(tiles.narrow_memory_row_bytes(), 4);
  const int wide_row_bytes =
      tiles.cells_per_tile() * tiles.wide_memory_bytes_per_cell();
  EXPECT_EQ(wide_row_bytes, 256);
  EXPECT_EQ(tiles.wide_memory_bytes() / wide_row_bytes, 2048);
  EXPECT_EQ(tiles.extra_wide_memory_bytes() / wide_row_bytes, 32);
  // Absent field with a non-zero default; present field differing from it.
  EXPECT_FALSE(tiles.has_sync_wait_units());
  EXPECT_EQ(tiles.sync_wait_units(), 10);
  EXPECT_EQ(tiles.option_131(), 5);
  EXPECT_EQ(tiles.capability_list_size(), 8);
  ASSERT_EQ(tiles.supported_function_list_size(), 4);
  EXPECT_EQ(tiles.supported_function_list(3), NONLINEAR_FUNCTION_3);
}

// Values that differ from the field's default, or whose presence matters,
// spread over the sub-messages.
TEST(LoadChipConfigTest, FirstGenerationSubMessageValues) {
  const ChipConfig config = LoadChipConfig(0);
  const ScalarCoreConfig& core = config.scalar_core();
  EXPECT_EQ(core.option_91(), 2048);
  EXPECT_EQ(core.option_95(), 4096);
  EXPECT_EQ(core.chunk_reserved_instructions(), 4);
  EXPECT_TRUE(core.has_option_22());
  EXPECT_FALSE(core.has_option_98());
  EXPECT_EQ(core.option_98(), 16);
  EXPECT_EQ(config.isa_field_widths().tensor_operand_loop_count(), 8);
  EXPECT_FALSE(config.isa_field_widths().has_mesh_dma_loop_count());
  EXPECT_EQ(config.sync_flags().sync_flags_per_tile(), 19);
  EXPECT_EQ(config.load_store().option_3(), 32);
  EXPECT_EQ(config.host_interface().value_14(), 6);
  EXPECT_EQ(config.host_interface().mode_8(), DATA_PATH_MODE_A);
  EXPECT_EQ(config.interconnect().param_11(), 3);
  EXPECT_EQ(config.interconnect().param_32(), 13);
  EXPECT_EQ(config.interconnect().num_virtual_channels(), 8);
  EXPECT_FALSE(config.interconnect().mesh_enabled());
  EXPECT_EQ(config.fixed_point().fraction_bits(), 7);
  EXPECT_EQ(config.chip_field12().param_1(), 3);
  EXPECT_EQ(config.chip_field12().param_7(), 128);
  EXPECT_EQ(config.features().max_dma_transfer_bytes(), 32505856);
  EXPECT_EQ(config.features().max_output_dma_transfer_bytes(), 16777216);
  EXPECT_TRUE(config.features().insert_dummy_loops());
  EXPECT_FALSE(config.features().has_reserve_chunk_instructions());
}

TEST(LoadChipConfigTest, FirstGenerationPresentSubMessages) {
  const ChipConfig config = LoadChipConfig(0);
  EXPECT_TRUE(config.has_scalar_core() && config.has_tile_config() &&
              config.has_isa_field_widths() && config.has_sync_flags() &&
              config.has_load_store() && config.has_host_interface() &&
              config.has_interconnect() && config.has_fixed_point() &&
              config.has_chip_field12() && config.has_features());
  EXPECT_FALSE(config.has_chip_field10() || config.has_chip_field14() ||
               config.has_chip_field15() || config.has_chip_field18() ||
               config.has_chip_field19() || config.has_chip_field23() ||
               config.has_scalar_memory());
  EXPECT_EQ(config.chip_field109_size() + config.chip_field110_size() +
                config.values_204_size(),
            0);
}

TEST(LoadChipConfigTest, EmbeddedBytesRoundTripUnchanged) {
  const std::string stored = EmbeddedChipConfigBytes();
  EXPECT_EQ(stored.size(), 546u);
  const ChipConfig config = LoadChipConfig(0);
  EXPECT_EQ(config.ByteSizeLong(), 546u);
  EXPECT_EQ(config.SerializeAsString(), stored);
}

TEST(LoadChipConfigTest, EachLoadIsAnEqualIndependentCopy) {
  ChipConfig first = LoadChipConfig(0);
  const ChipConfig second = LoadChipConfig(0);
  EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
  first.set_clock_frequency_hz(1);
  EXPECT_EQ(LoadChipConfig(0).clock_frequency_hz(), 500000000);
}

TEST(ChipConfigFileNameTest, MapsKindsToFiles) {
  EXPECT_EQ(ChipConfigFileName(0), "v1_config.binarypb");
  EXPECT_EQ(ChipConfigFileName(3), "v2_config.binarypb");
  EXPECT_EQ(ChipConfigFileName(4), "v3_config.binarypb");
  EXPECT_EQ(ChipConfigFileName(1), "");
}

// Every failure ends the process with status 1 after its one line on
// standard error.
class LoadChipConfigDeathTest : public ::testing::TestWithParam<int> {};

TEST_P(LoadChipConfigDeathTest, KindWithoutConfigurationEndsTheProcess) {
  EXPECT_EXIT(LoadChipConfig(GetParam()), ::testing::ExitedWithCode(1),
              "^Internal error");
}

INSTANTIATE_TEST_SUITE_P(MissingOrUnknownKinds, LoadChipConfigDeathTest,
                         ::testing::Values(3, 4, 1, 2, -1, 5));

TEST(LoadChipConfigFromTableDeathTest, UnparsableConfigurationEndsTheProcess) {
  // A length-delimited field 2 whose length runs past the end.
  static const unsigned char kTruncated[] = {0x12, 0x05, 0x08};
  const EmbeddedFile table[] = {
      {"v1_config.binarypb", kTruncated, sizeof(kTruncated), {}},
      {nullptr, nullptr, 0, {}},
  };
  EXPECT_EXIT(LoadChipConfigFromTable(table, 0), ::testing::ExitedWithCode(1),
              "^Internal error");
}

TEST(LoadChipConfigFromTableTest, TakesTheEntryWithTheExactName) {
  static const unsigned char kClockOne[] = {0x08, 0x01};
  static const unsigned char kClockTwo[] = {0x08, 0x02};
  const EmbeddedFile table[] = {
      {"v1_config.binarypb.old", kClockOne, sizeof(kClockOne), {}},
      {"v1_config.binarypb", kClockTwo, sizeof(kClockTwo), {}},
      {nullptr, nullptr, 0, {}},
  };
  EXPECT_EQ(LoadChipConfigFromTable(table, 0).clock_frequency_hz(), 2);
  const EmbeddedFile empty_table[] = {{nullptr, nullptr, 0, {}}};
  EXPECT_EXIT(LoadChipConfigFromTable(empty_table, 0),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex
