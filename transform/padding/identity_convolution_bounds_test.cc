#include "transform/padding/identity_convolution_bounds.h"

#include <cstdint>
#include <vector>

#include "config/chip_config_loader.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(IdentityConvolutionBoundsTest, LimitIsTheTileArraysWideMemory) {
  // 16 tiles of 532480 wide bytes.
  EXPECT_EQ(IdentityConvolutionByteLimit(
                LoadChipConfig(kFirstGenerationChipKind).tile_config()),
            8519680);
}

// One tile of 65536 wide bytes, 4-byte words, groups of 4 cells.
TEST(IdentityConvolutionBoundsTest, FoldedChannelsAtTheEdges) {
  TileArrayConfig tiles;
  tiles.set_tile_rows(1);
  tiles.set_tile_columns(1);
  tiles.set_wide_memory_bytes(65536);
  tiles.set_extra_wide_memory_bytes(0);
  struct Case {
    int64_t channels, repeats;
    bool fits;
  };
  for (const Case& c : {
           // Whole words: nothing to drop.
           Case{8, 100000, true},
           // 272 x 224 bytes fit; 288 x 236 do not, and 234 values end
           // inside a word, so no reshaped road.
           Case{13, 17, true},
           Case{13, 18, false},
           // 384 x 288 bytes are too many, but 96 pixels group into 6
           // rows of 16 (48 values, whole groups of 16): a 64 x 48
           // convolution between two reshapes.
           Case{3, 96, true},
           // 100 pixels do not group by 16.
           Case{3, 100, false},
       }) {
    EXPECT_EQ(FoldedChannelsUnpadFits(tiles, c.channels, c.repeats, 1), c.fits)
        << c.channels << " x " << c.repeats;
  }
  EXPECT_EQ(ReshapedIdentityDivisor(16, 3, 96), 6);
  EXPECT_EQ(ReshapedIdentityDivisor(16, 3, 100), 0);

  // Unfolding a range of whole words costs nothing (96 pixels of 3
  // channels); one that ends inside a word pads by one convolution only:
  // 97 pixels of 3 channels need 292 x 388 bytes, whatever the grouping.
  EXPECT_TRUE(UnfoldedChannelsPadFits(tiles, 8, 100000, 1));
  EXPECT_TRUE(UnfoldedChannelsPadFits(tiles, 3, 96, 1));
  EXPECT_TRUE(UnfoldedChannelsPadFits(tiles, 13, 17, 1));
  EXPECT_FALSE(UnfoldedChannelsPadFits(tiles, 3, 97, 1));

  // Joins: padding only after the last part costs nothing; equal parts
  // fold like pixels; other parts take one convolution over the whole.
  struct Join {
    std::vector<int64_t> channels;
    bool fits;
  };
  for (const Join& j :
       {Join{{4000, 4000, 13}, true}, Join{std::vector<int64_t>(96, 3), true},
        Join{std::vector<int64_t>(100, 3), false}, Join{{130, 90}, true},
        Join{{130, 130, 30}, false}}) {
    EXPECT_EQ(JoinedChannelsUnpadFits(tiles, j.channels, 1), j.fits)
        << j.channels.size() << " parts, the first of " << j.channels[0];
  }
}

TEST(IdentityConvolutionBoundsTest, ZeroPaddedChannelsAtTheEdges) {
  TileArrayConfig tiles;
  tiles.set_tile_rows(1);
  tiles.set_tile_columns(1);
  tiles.set_wide_memory_bytes(65536);
  tiles.set_extra_wide_memory_bytes(0);
  // 256 x 256 bytes are the whole limit; one more output channel passes it.
  EXPECT_TRUE(ZeroPaddedChannelsFit(tiles, 256, 256, 1));
  EXPECT_FALSE(ZeroPaddedChannelsFit(tiles, 256, 257, 1));
  EXPECT_FALSE(ZeroPaddedChannelsFit(tiles, 128, 257, 2));
  // Counts near the int32 range do not wrap into a fit.
  EXPECT_FALSE(ZeroPaddedChannelsFit(tiles, 2147483647, 6442450941, 4));
  EXPECT_TRUE(ZeroPaddedChannelsFit(tiles, 0, 3, 1));
}

}  // namespace
}  // namespace korvex
