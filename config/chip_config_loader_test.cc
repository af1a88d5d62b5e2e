/*
 * Checks the embedded kind-0 configuration by two separate routes: through the accessors of the
 * loaded message, and through a small wire-format reader that never touches the message classes.
 * Accessors also answer with declared defaults for absent fields, so the reader's listing is what
 * shows which values are really stored. Further tests hand LoadChipConfigFromTable tables built on
 * the spot, which exercises lookup and parse failures without changing the embedded data. Failures
 * end the process, so those cases are written as exit tests.
 */
#include "config/chip_config_loader.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"
#include "config/chip_config_type_aliases.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

// A missing entry gives empty text instead of a null dereference, so the callers' comparisons fail
// with a readable message.
std::string EmbeddedChipConfigBytes() {
  const EmbeddedFile* file =
      FindEmbeddedFile(ChipConfigFileTable(), "v1_config.binarypb");
  if (file == nullptr) return "";
  return std::string(file->contents());
}

TEST(LoadChipConfigTest, FirstGenerationTopLevelValues) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  // The declared default is the same number, so this alone does not show the field is stored;
  // "1=500000000" in the listing below does.
  EXPECT_EQ(config.clock_frequency_hz(), 500000000);
  EXPECT_EQ(config.chip_code_name(), "tessik");
  EXPECT_EQ(config.chip_variant(), CHIP_VARIANT_1);
  EXPECT_EQ(config.param_22(), 3);
  EXPECT_EQ(config.process_corner(), "tt0p7v0p75v85c");
  // The default is this same text, so only presence tells that the file carries it.
  EXPECT_TRUE(config.has_process_corner());
  // Stored as explicit false values.
  EXPECT_TRUE(config.has_flag_29());
  EXPECT_FALSE(config.flag_29());
  EXPECT_TRUE(config.has_flag_102());
  // Absent, so its default applies.
  EXPECT_FALSE(config.has_param_260());
  EXPECT_EQ(config.param_260(), 800);
  // Only the combined length of the two names is pinned; the listing below leaves out their values
  // as well.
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
  // The row width is derived from two fields, and the row counts below divide by it: 2048 rows of
  // 256 bytes are 524288 bytes and 32 rows are 8192, stored as 3.50 and 3.52 in the listing.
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
  // The stored value is 0 (2.22=0 in the listing), so presence is the part worth checking.
  // option_98 is the opposite case: absent, yet it reads 16.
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
  // The listing holds only 12.1 and 12.2, both 3, so this 128 comes from the declared default.
  EXPECT_EQ(config.chip_field12().param_7(), 128);
  EXPECT_EQ(config.features().max_dma_transfer_bytes(), 32505856);
  EXPECT_EQ(config.features().max_output_dma_transfer_bytes(), 16777216);
  EXPECT_TRUE(config.features().insert_dummy_loops());
  EXPECT_FALSE(config.features().has_reserve_chunk_instructions());
}

// The accessor of an absent sub-message returns a default instance, so reading values cannot prove
// presence. The ten sub-messages expected here match the ten field numbers that the listing test
// passes as nested.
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
  // Repeated fields have no presence, only a size. Sizes are not negative, so a sum of 0 means
  // that all three lists are empty.
  EXPECT_EQ(config.chip_field109_size() + config.chip_field110_size() +
                config.values_204_size(),
            0);
}

// Equality needs stored bytes that already have the serializer's form: its field order, shortest
// varints and unpacked lists. An unknown field in the middle would move behind the known ones and
// break it.
TEST(LoadChipConfigTest, EmbeddedBytesRoundTripUnchanged) {
  const std::string stored = EmbeddedChipConfigBytes();
  EXPECT_EQ(stored.size(), 546u);
  const ChipConfig config = LoadChipConfig(0);
  EXPECT_EQ(config.ByteSizeLong(), 546u);
  EXPECT_EQ(config.SerializeAsString(), stored);
}

// The embedded configuration's fields as "path=value" in stored order
// ("3.40=196608": field 40 of the sub-message in field 3; a list as
// "3.46=0,1"), read from its wire bytes, so that a value, a field number or
// a field left out or added shows wherever it sits.
bool ReadVarint(absl::string_view& bytes, uint64_t& value) {
  // Each byte carries seven bits, lowest group first, and its top bit says that another byte
  // follows. For 0xac 0x02 the loop adds 0x2c = 44 and then 2 << 7 = 256, giving 300. The bytes
  // read are taken off the caller's view.
  value = 0;
  // Shifts run from 0 to 63, so at most ten bytes are read.
  for (int shift = 0; shift < 64 && !bytes.empty(); shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(bytes.front());
    bytes.remove_prefix(1);
    value |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return true;
  }
  // Reached when the input ends inside a number or the tenth byte still announces another. The
  // bytes are consumed by then, so callers give up instead of retrying.
  return false;
}

// The fields in `nested` are read as sub-messages, other length-delimited
// ones as texts.
bool ListFields(absl::string_view bytes, const std::string& prefix,
                const std::set<uint64_t>& nested,
                std::vector<std::pair<std::string, std::string>>& fields) {
  while (!bytes.empty()) {
    uint64_t tag = 0;
    uint64_t value = 0;
    if (!ReadVarint(bytes, tag)) return false;
    // A tag holds the wire type in its low three bits and the field number above them: 0x1a = 26
    // is field 3 with type 2, length-delimited.
    const std::string path = prefix + std::to_string(tag >> 3);
    std::string text;
    if ((tag & 7) == 0) {
      if (!ReadVarint(bytes, value)) return false;
      text = std::to_string(value);
    } else if ((tag & 7) == 2) {
      // The length must be checked before the cut: substr would silently shorten one that is too
      // long, and remove_prefix requires a count within the view.
      if (!ReadVarint(bytes, value) || value > bytes.size()) return false;
      const absl::string_view inner = bytes.substr(0, value);
      bytes.remove_prefix(value);
      if (nested.count(tag >> 3) > 0) {
        // The inner call gets an empty set because the numbers in nested belong to the top level
        // only. Passing nested on would make a length-delimited field 2.3 a sub-message just
        // because 3 is in the set.
        if (!ListFields(inner, path + ".", {}, fields)) return false;
        continue;
      }
      text = absl::StrCat("\"", inner, "\"");
    } else {
      return false;  // the configuration holds no fixed-width numbers
    }
    // Elements of an unpacked list each bring their own tag and are joined while they are
    // adjacent. A field that returns after another one starts a new entry, so a change in stored
    // order shows too.
    if (!fields.empty() && fields.back().first == path) {
      absl::StrAppend(&fields.back().second, ",", text);
    } else {
      fields.emplace_back(path, text);
    }
  }
  return true;
}

TEST(LoadChipConfigTest, FirstGenerationStoresExactlyItsValues) {
  std::vector<std::pair<std::string, std::string>> fields;
  // Empty bytes would pass this call with no fields; the comparison below is what fails then.
  ASSERT_TRUE(ListFields(EmbeddedChipConfigBytes(), "",
                         {2, 3, 4, 5, 6, 7, 9, 11, 12, 999}, fields));
  std::vector<std::string> listed;
  for (const auto& [path, value] : fields) {
    // The vendor's and the process's names are the implementation's own.
    listed.push_back(path == "25" || path == "104" ? path : path + "=" + value);
  }
  EXPECT_EQ(
      absl::StrJoin(listed, " "),
      "1=500000000 "
      "2.1=8 2.2=2 2.3=1 2.5=15 2.10=32 2.11=6 2.12=5 2.20=4096 2.21=32 "
      "2.22=0 2.23=1 2.24=1 2.30=16384 2.31=128 2.40=32768 2.41=64 2.42=1 "
      "2.43=4 2.50=2048 2.51=512 2.52=1 2.53=2 2.60=4 2.61=32 2.70=2 2.71=2 "
      "2.72=2 2.80=128 2.81=64 2.90=64 2.91=2048 2.92=64 2.93=2048 2.94=64 "
      "2.95=4096 2.96=64 2.97=512 2.100=4 2.101=4 2.102=3 2.103=2 "
      "3.3=4 3.4=4 3.10=64 3.11=4 3.12=32 3.20=4 3.21=4 3.22=4 3.30=1 "
      "3.31=1 3.32=4 3.33=8 3.34=8 3.40=196608 3.41=1 3.42=4 "
      "3.46=0,1,2,3,4,5,6,7 3.50=524288 3.51=1 3.52=8192 3.53=1 3.54=1 "
      "3.60=16 3.61=0 3.62=8 3.63=4 3.64=1 3.100=4 3.101=2 3.110=1 3.111=0 "
      "3.119=0,1 3.123=0,1 3.130=1 3.131=5 3.132=8 3.134=14 3.143=0,1,2,3 "
      "4.1=3 4.2=4 4.3=8 4.4=6 4.10=20 4.20=4 "
      "5.1=16 5.4=3 5.5=2 5.8=19 5.10=6 5.11=3 5.12=3 5.16=9 "
      "6.1=6 6.2=8 6.3=32 "
      "7.1=8192 7.2=128 7.3=8 7.4=8 7.5=8 7.6=1 7.7=1 7.8=1 7.10=32 7.11=64 "
      "7.12=64 7.13=64 7.14=6 7.15=4 7.16=1 "
      "9.1=2048 9.2=1 9.3=1 9.4=2 9.10=32 9.11=3 9.21=128 9.22=4 9.30=8 "
      "9.31=5 9.32=13 9.33=64 9.34=1 9.35=8 9.36=2 9.37=7 9.42=1 9.43=1 "
      "9.50=2 9.51=16 9.52=16 9.60=32 9.61=32 "
      "11.1=1 11.2=7 "
      "12.1=3 12.2=3 "
      "20=\"tessik\" 22=3 25 29=0 30=1 32=1 33=1 34=1 38=0 40=1 102=0 104 "
      "255=\"tt0p7v0p75v85c\" "
      "999.1=1 999.2=1 999.3=32505856 999.4=1 999.5=16777216 999.38=1 "
      "999.43=1 999.45=1");
}

TEST(LoadChipConfigTest, EachLoadIsAnEqualIndependentCopy) {
  ChipConfig first = LoadChipConfig(0);
  const ChipConfig second = LoadChipConfig(0);
  EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
  // The change must stay in this copy: the next load has to read 500000000 again, which fails if
  // loads share one message.
  first.set_clock_frequency_hz(1);
  EXPECT_EQ(LoadChipConfig(0).clock_frequency_hz(), 500000000);
}

TEST(ChipConfigFileNameTest, MapsKindsToFiles) {
  EXPECT_EQ(ChipConfigFileName(0), "v1_config.binarypb");
  EXPECT_EQ(ChipConfigFileName(3), "v2_config.binarypb");
  EXPECT_EQ(ChipConfigFileName(4), "v3_config.binarypb");
  // 1 is a chip type of the request, not a kind, and falls to the default case.
  EXPECT_EQ(ChipConfigFileName(1), "");
}

// Every failure ends the process with status 1 after its one line on
// standard error.
class LoadChipConfigDeathTest : public ::testing::TestWithParam<int> {};

TEST_P(LoadChipConfigDeathTest, KindWithoutConfigurationEndsTheProcess) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and
  // matches the pattern against the child's standard error.
  EXPECT_EXIT(LoadChipConfig(GetParam()), ::testing::ExitedWithCode(1),
              "^Internal error");
}

// Kinds 3 and 4 have a file name but no embedded file; 1, 2, -1 and 5 have no name at all.
// Together they reach both checks that come before parsing.
INSTANTIATE_TEST_SUITE_P(MissingOrUnknownKinds, LoadChipConfigDeathTest,
                         ::testing::Values(3, 4, 1, 2, -1, 5));

TEST(LoadChipConfigFromTableDeathTest, UnparsableConfigurationEndsTheProcess) {
  // A length-delimited field 2 whose length runs past the end.
  static const unsigned char kTruncated[] = {0x12, 0x05, 0x08};
  // The entry with the null name ends the table. The lookup is given no count, so a table without
  // it would be read past its end.
  const EmbeddedFile table[] = {
      {"v1_config.binarypb", kTruncated, sizeof(kTruncated), {}},
      {nullptr, nullptr, 0, {}},
  };
  EXPECT_EXIT(LoadChipConfigFromTable(table, 0), ::testing::ExitedWithCode(1),
              "^Internal error");
}

// The longer name comes first and starts with the wanted one, so a lookup that compared only a
// prefix would return clock 1 instead of 2.
TEST(LoadChipConfigFromTableTest, TakesTheEntryWithTheExactName) {
  static const unsigned char kClockOne[] = {0x08, 0x01};
  static const unsigned char kClockTwo[] = {0x08, 0x02};
  const EmbeddedFile table[] = {
      {"v1_config.binarypb.old", kClockOne, sizeof(kClockOne), {}},
      {"v1_config.binarypb", kClockTwo, sizeof(kClockTwo), {}},
      {nullptr, nullptr, 0, {}},
  };
  EXPECT_EQ(LoadChipConfigFromTable(table, 0).clock_frequency_hz(), 2);
  // A table with only its end entry is not null, so it passes CheckNotNull and fails at the
  // lookup.
  const EmbeddedFile empty_table[] = {{nullptr, nullptr, 0, {}}};
  EXPECT_EXIT(LoadChipConfigFromTable(empty_table, 0),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex
