/*
 * Builds access width tables from the first generation chip, as it stands or with a few fields
 * changed, and compares widths, geometry and row sizes with literal numbers. Each variation edits
 * a copy of the configuration and constructs a new table, because the constructor derives all
 * entries at once. Inconsistent configurations and bad lookups are expected to end the process
 * with code 1, so those cases use exit tests and the surrounding test carries on.
 */
#include "loops/buffers/access_widths.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::tiles {
namespace {

using ::testing::ElementsAre;

// step, 2 x step, ... up to last.
std::vector<int32_t> Multiples(int32_t step, int32_t last) {
  std::vector<int32_t> widths;
  for (int32_t w = step; w <= last; w += step) widths.push_back(w);
  return widths;
}

TEST(AccessWidthTableTest, EmbeddedConfiguration) {
  const AccessWidthTable table(isa::testing::FirstGenerationChip());
  struct Row {
    int32_t type;
    std::vector<int32_t> widths;
    int32_t rows;
    int32_t row_bytes;
  };
  for (const Row& row : {
           // Several rows describe the same bytes: 2080 rows of 256 and 133120 rows of 4 are both
           // 532480 bytes of wide memory. Types 13 and 16 share the geometry of narrow memory,
           // 49152 rows of 4.
           Row{10, {4}, 49152, 4},
           Row{8, Multiples(4, 256), 2080, 256},
           // Compute nodes see wide memory as rows of one cell.
           Row{9, {4}, 133120, 4},
           Row{2, {8}, 0, 0},
           Row{3, {8}, 0, 0},
           Row{4, {4}, 0, 0},
           Row{5, {8}, 32768, 8},
           Row{6, {64}, 2048, 64},
           Row{7, {256}, 0, 0},
           Row{11, {256}, 0, 0},
           Row{13, {4}, 49152, 4},
           Row{16, {1, 2, 4}, 49152, 4},
       }) {
    const MemoryAccessWidths& entry = table.For(row.type);
    EXPECT_EQ(entry.widths, row.widths) << "type " << row.type;
    EXPECT_EQ(entry.minimum, row.widths.front()) << "type " << row.type;
    EXPECT_EQ(model::Region2DHeight(entry.geometry), row.rows)
        << "type " << row.type;
    EXPECT_EQ(model::Region2DWidth(entry.geometry), row.row_bytes)
        << "type " << row.type;
  }
  EXPECT_EQ(MaxAccessWidth(table, 8), 256);
  EXPECT_FALSE(table.Has(1));
  // A lookup without an entry is fatal and does not return an empty entry, so callers that are
  // unsure must ask Has first.
  EXPECT_EXIT(table.For(1), ::testing::ExitedWithCode(1), "");

  // Row widths of the memories.
  struct Width {
    int32_t type;
    int32_t row_bytes;
  };
  for (const Width& w :
       {Width{2, 8}, Width{3, 8}, Width{4, 4}, Width{5, 8}, Width{6, 64},
        Width{7, 256}, Width{8, 256}, Width{9, 4}, Width{10, 4}, Width{11, 256},
        Width{14, 4}, Width{16, 1}}) {
    EXPECT_EQ(table.For(w.type).row_bytes, w.row_bytes) << "type " << w.type;
  }
}

TEST(AccessWidthTableTest, SingleAccessSizes) {
  const AccessWidthTable table(isa::testing::FirstGenerationChip());
  EXPECT_EQ(table.AccessSize(2), 8);
  EXPECT_EQ(table.AccessSize(6), 64);
  EXPECT_EQ(table.AccessSize(11), 256);
  // Type 8 exits because it has 64 widths, type 1 because it has no entry.
  EXPECT_EXIT(table.AccessSize(8), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(table.AccessSize(1), ::testing::ExitedWithCode(1), "");
  // The data path's two directions.
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // 128 bits are 16 bytes, and only type 3 follows this field. The activation and streamed
  // parameter widths stay equal, as the constructor demands.
  chip.mutable_scalar_core()->set_cached_parameter_transfer_bits(128);
  EXPECT_EQ(AccessWidthTable(chip).AccessSize(2), 8);
  EXPECT_EQ(AccessWidthTable(chip).AccessSize(3), 16);
}

TEST(AccessWidthTableTest, NarrowMemoryOfTheCompile) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_narrow_transfer_bytes(64);
  EXPECT_THAT(AccessWidthTable(config).For(10).widths,
              ElementsAre(4, 8, 16, 32, 64));
  EXPECT_THAT(AccessWidthTable(config).For(16).widths,
              ElementsAre(1, 2, 4, 8, 16, 32, 64));
  // 4096 bytes in rows of 4 make 1024 rows. The next size, 4098, leaves a remainder of 2 and is
  // fatal.
  EXPECT_EQ(
      model::Region2DHeight(AccessWidthTable(config, 4096).For(10).geometry),
      1024);
  EXPECT_EXIT(AccessWidthTable(config, 4098), ::testing::ExitedWithCode(1), "");
  // The last width is appended as it is: doubling stops at 16, past 12, and 12 still closes the
  // list.
  EXPECT_THAT(DoublingWidths(4, 12), ElementsAre(4, 8, 12));
}

TEST(AccessWidthTableTest, UnifiedMemoryWidensTheScalarMemories) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_scalar_core()->set_unified_memory(true);
  config.mutable_scalar_memory()->set_primary_access_bits(128);
  config.mutable_scalar_memory()->set_secondary_access_bits(128);
  const AccessWidthTable table(config);
  // The unified access of 16 bytes acts as a lower bound: it raises types 4 and 5 from 4 and 8
  // bytes, while type 6 keeps its wider 64.
  EXPECT_EQ(table.AccessSize(4), 16);
  EXPECT_EQ(table.AccessSize(5), 16);
  EXPECT_EQ(table.AccessSize(6), 64);
  // With unified memory on, primary and secondary accesses of different widths are fatal.
  config.mutable_scalar_memory()->set_secondary_access_bits(64);
  EXPECT_EXIT(AccessWidthTable{config}, ::testing::ExitedWithCode(1), "");

  ChipConfig transfers = isa::testing::FirstGenerationChip();
  transfers.mutable_scalar_core()->set_streamed_parameter_transfer_bits(128);
  EXPECT_EXIT(AccessWidthTable{transfers}, ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
