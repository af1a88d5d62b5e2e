#include "tiles/wide_memory/pooling_input_rows.h"

#include "config/chip_config_loader.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

// The embedded chip: 64 cells of 4 bytes a row, 512 KiB of wide memory and
// 8 KiB more, so a pooling's input may take 2048 rows.
TEST(PoolingInputRowsTest, BandsOfTheEmbeddedChip) {
  const TileArrayConfig tiles =
      LoadChipConfig(kFirstGenerationChipKind).tile_config();
  const int64_t limit = PoolingInputRowLimit(tiles);
  EXPECT_EQ(limit, 2048);
  // 250 bytes of a row take 63 words; 16-bit elements twice as many.
  EXPECT_EQ(PoolingRowWords(1, 250, tiles), 63);
  EXPECT_EQ(PoolingRowWords(2, 250, tiles), 125);
  EXPECT_EQ(PoolingRowWords(1, 4, tiles), 1);
  struct Case {
    int64_t kernel_y, y, words, rows;
  };
  const Case cases[] = {
      {46, 46, 63, 2898},     // neither all rows nor a band fits
      {32, 46, 63, 2016},     // a band of window rows fits
      {46, 32, 63, 2016},     // all the tile's rows fit
      {46, 32, 64, 46 * 64},  // 2048 rows are no longer below the limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PoolingFallbackRows(c.kernel_y, c.y, c.words, limit), c.rows)
        << c.kernel_y << " " << c.y << " " << c.words;
  }
}

}  // namespace
}  // namespace korvex
