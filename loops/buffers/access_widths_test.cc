#include "loops/buffers/access_widths.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::tiles {
namespace {

using ::testing::ElementsAre;

TEST(AccessWidthTableTest, EmbeddedConfiguration) {
  const AccessWidthTable table(isa::testing::FirstGenerationChip());
  struct Row {
    int32_t type;
    std::vector<int32_t> widths;
    int32_t rows;
    int32_t row_bytes;
  };
  for (const Row& row : {
           Row{10, {4}, 49152, 4},
           Row{8, {4, 8, 16, 32, 64, 128, 256}, 2080, 256},
           Row{9, {4, 8, 16, 32, 64, 128, 256}, 2080, 256},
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
  EXPECT_EXIT(table.For(1), ::testing::ExitedWithCode(1), "");
}

TEST(AccessWidthTableTest, NarrowWidthsFollowTheTransferWidth) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_tile_config()->set_narrow_transfer_bytes(64);
  EXPECT_THAT(AccessWidthTable(config).For(10).widths,
              ElementsAre(4, 8, 16, 32, 64));
  EXPECT_THAT(DoublingWidths(4, 12), ElementsAre(4, 8, 12));
}

}  // namespace
}  // namespace korvex::tiles
