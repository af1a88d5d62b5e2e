#include "tiles/compute_graph/thread_partition.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/generic_graph.h"
#include "model/layers/generic_layer.h"
#include "model/shapes/region.h"
#include "model/testing/layer_protos.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::Region;
using ::testing::ExitedWithCode;

// The embedded chip with its thread count and narrow word replaced.
ChipConfig Chip(int32_t threads, int32_t word_bytes = 4) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(threads);
  chip.mutable_tile_config()->set_narrow_memory_row_bytes(word_bytes);
  return chip;
}

Region Box(Interval batch, Interval y, Interval x, Interval z) {
  return model::RegionFromIntervals(batch, y, x, z);
}

// b, y, x, z sizes from 0.
Region Sized(int32_t b, int32_t y, int32_t x, int32_t z) {
  return Box({0, b - 1}, {0, y - 1}, {0, x - 1}, {0, z - 1});
}

std::string Text(const std::vector<Region>& regions) {
  return model::RegionsToString(regions, " ");
}

std::string Text(const std::vector<Interval>& intervals) {
  return absl::StrJoin(intervals, " ", [](std::string* out, Interval i) {
    out->append(model::IntervalToString(i));
  });
}

TEST(ConfigRefTest, ReadsThreadsOnce) {
  ChipConfig chip = Chip(4);
  const ConfigRef config(&chip);
  chip.mutable_tile_config()->set_threads_per_tile(8);
  EXPECT_EQ(config.thread_count, 4);
  EXPECT_EQ(config.narrow_word_bytes(), 4);
  // An absent tile message reads its declared defaults: one thread.
  const ChipConfig empty;
  EXPECT_EQ(ConfigRef(&empty).thread_count, 1);
  EXPECT_EXIT(ConfigRef(nullptr), ExitedWithCode(1), "");
}

TEST(ThreadSplitFactorsTest, Table) {
  struct Case {
    int32_t threads;
    Region region;
    std::set<int> excluded;
    SplitFactors expected;  // z, x, y, batch
  };
  const Case cases[] = {
      {1, Sized(1, 7, 3, 8), {0}, {1, 1, 1, 1}},
      // ceil(7/4) * 3 = 6 beats y 2 with x 2 (8) and x 4 (7).
      {4, Sized(1, 7, 3, 8), {0}, {1, 1, 4, 1}},
      // Batch takes the common divisor before y and x are looked at.
      {4, Sized(2, 7, 3, 8), {0}, {1, 1, 2, 2}},
      // With x and z excluded y takes it all, even when that is wasteful.
      {4, Sized(1, 1, 9, 8), {0, 1}, {1, 1, 4, 1}},
      // ... and when y is excluded as well, batch does not take it.
      {4, Sized(1, 2, 1, 8), {0, 1, 2}, {1, 1, 4, 1}},
      // A single point: z takes what y and x cannot use, up to its words.
      {8, Sized(1, 1, 1, 64), {}, {8, 1, 1, 1}},
      {8, Sized(1, 1, 1, 8), {}, {2, 1, 4, 1}},
      // With y excluded the remainder goes to x.
      {4, Sized(1, 5, 1, 4), {0, 2}, {1, 4, 1, 1}},
  };
  for (const Case& c : cases) {
    ChipConfig chip = Chip(c.threads);
    EXPECT_EQ(ThreadSplitFactors(ConfigRef(&chip), c.region, c.excluded),
              c.expected)
        << model::RegionToString(c.region);
  }
  ChipConfig chip = Chip(4);
  EXPECT_EXIT(
      ThreadSplitFactors(ConfigRef(&chip), Sized(1, 4, 4, 4), {0, 1, 2, 3}),
      ExitedWithCode(1), "");
}

TEST(ThreadSplitFactorsTest, ConvolutionLeavesZAndTiledXWhole) {
  ChipConfig chip = Chip(4);
  const ConfigRef config(&chip);
  const Region region = Sized(1, 2, 64, 64);
  EXPECT_EQ(ConvolutionThreadSplitFactors(config, region, 0),
            (SplitFactors{1, 2, 2, 1}));
  EXPECT_EQ(ConvolutionThreadSplitFactors(config, region, 2),
            (SplitFactors{1, 1, 4, 1}));
  EXPECT_EQ(ConvolutionThreadSplitFactors(config, region, 3),
            (SplitFactors{1, 1, 4, 1}));
}

TEST(PartitionRegionByFactorsTest, CeilAndPlainParts) {
  ChipConfig chip = Chip(4);
  const ConfigRef config(&chip);
  const Region region = Sized(1, 10, 1, 4);
  EXPECT_EQ(Text(PartitionRegionByFactors(config, region, {1, 1, 4, 1},
                                          /*ceil_parts=*/true)),
            "[0:0][0:2][0:0][0:3] [0:0][2:4][0:0][0:3] [0:0][4:6][0:0][0:3] "
            "[0:0][7:9][0:0][0:3]");
  EXPECT_EQ(Text(PartitionRegionByFactors(config, region, {1, 1, 4, 1},
                                          /*ceil_parts=*/false)),
            "[0:0][0:2][0:0][0:3] [0:0][3:5][0:0][0:3] [0:0][6:8][0:0][0:3] "
            "[0:0][9:9][0:0][0:3]");
  // A convolution piece of y [0:4] on two threads: two overlapping parts.
  EXPECT_EQ(Text(PartitionRegionByFactors(config, Sized(1, 5, 1, 8),
                                          {1, 1, 2, 1}, true)),
            "[0:0][0:2][0:0][0:7] [0:0][2:4][0:0][0:7]");
}

TEST(PartitionRegionByFactorsTest, DropsEmptyPartsAndCutsZInWords) {
  ChipConfig chip = Chip(4);
  const ConfigRef config(&chip);
  // y of 2 by 4 keeps two parts.
  EXPECT_EQ(Text(PartitionRegionByFactors(config, Sized(1, 2, 1, 4),
                                          {1, 1, 4, 1}, false)),
            "[0:0][0:0][0:0][0:3] [0:0][1:1][0:0][0:3]");
  // z of 10 elements from 6 by 4 in words of 4: 4, 4, 2 and nothing; z
  // runs fastest through the parts, x next.
  EXPECT_EQ(
      Text(PartitionRegionByFactors(
          config, Box({0, 0}, {0, 0}, {0, 1}, {6, 15}), {4, 1, 1, 1}, false)),
      "[0:0][0:0][0:1][6:9] [0:0][0:0][0:1][10:13] "
      "[0:0][0:0][0:1][14:15]");
  EXPECT_EQ(Text(PartitionRegionByFactors(config, Sized(1, 1, 2, 8),
                                          {2, 2, 1, 1}, false)),
            "[0:0][0:0][0:0][0:3] [0:0][0:0][0:0][4:7] "
            "[0:0][0:0][1:1][0:3] [0:0][0:0][1:1][4:7]");
  // The parts carry no box.
  Region boxed = Sized(1, 4, 1, 4);
  boxed.box = model::MakeStridedBox(boxed);
  EXPECT_FALSE(PartitionRegionByFactors(config, boxed, {1, 1, 2, 1}, false)[0]
                   .box.is_set());
  EXPECT_EXIT(
      PartitionRegionByFactors(config, Sized(1, 8, 1, 4), {1, 1, 8, 1}, false),
      ExitedWithCode(1), "");
  EXPECT_EXIT(PartitionRegionByFactors(config, Region(), {1, 1, 1, 1}, false),
              ExitedWithCode(1), "");
}

TEST(SplitTileRegionForThreadsTest, OnePartPerThread) {
  {
    ChipConfig chip = Chip(1);
    const Region region = Sized(1, 3, 3, 8);
    const std::vector<Region> parts =
        SplitTileRegionForThreads(ConfigRef(&chip), 0, region, true);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], region);
  }
  {
    // 64 bytes of z in 32-byte words: two z parts, and the other 4 threads
    // go to x and y by prime factors.
    ChipConfig chip = Chip(8, 32);
    Region region = Sized(1, 8, 6, 64);
    region.box = model::MakeStridedBox(region);
    const std::vector<Region> parts =
        SplitTileRegionForThreads(ConfigRef(&chip), 0, region, true);
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(model::RegionToString(parts[0]).substr(0, 21),
              "[0:0][0:3][0:2][0:31]");
    EXPECT_EQ(parts[1].z.segments[0].interval(), (Interval{32, 63}));
    EXPECT_EQ(parts[2].x.segments[0].interval(), (Interval{3, 5}));
    EXPECT_EQ(parts[4].y.segments[0].interval(), (Interval{4, 7}));
    // The parts keep the tile's box.
    EXPECT_EQ(parts[7].box, region.box);
  }
  {
    // Neither 3 nor 5 divides by 2: all 4 threads go to the larger, y.
    ChipConfig chip = Chip(4, 1);
    const std::vector<Region> parts = SplitTileRegionForThreads(
        ConfigRef(&chip), 0, Sized(1, 5, 3, 1), false);
    EXPECT_EQ(Text(parts),
              "[0:0][0:1][0:2][0:0] [0:0][2:2][0:2][0:0] "
              "[0:0][3:3][0:2][0:0] [0:0][4:4][0:2][0:0]");
    // Of equal sizes, x comes first: three columns and a thread left idle.
    EXPECT_EQ(Text(SplitTileRegionForThreads(ConfigRef(&chip), 0,
                                             Sized(1, 3, 3, 1), false)),
              "[0:0][0:2][0:0][0:0] [0:0][0:2][1:1][0:0] "
              "[0:0][0:2][2:2][0:0] (INVALID)");
  }
  {
    // 16-bit elements: 8 of them fill 4 words, so z takes all 4 threads
    // in parts of two elements.
    ChipConfig chip = Chip(4);
    EXPECT_EQ(Text(SplitTileRegionForThreads(ConfigRef(&chip), 1,
                                             Sized(1, 1, 1, 8), true)),
              "[0:0][0:0][0:0][0:1] [0:0][0:0][0:0][2:3] "
              "[0:0][0:0][0:0][4:5] [0:0][0:0][0:0][6:7]");
    // Batch joins only when asked.
    EXPECT_EQ(Text(SplitTileRegionForThreads(ConfigRef(&chip), 0,
                                             Sized(4, 1, 1, 4), true)),
              "[0:0][0:0][0:0][0:3] [1:1][0:0][0:0][0:3] "
              "[2:2][0:0][0:0][0:3] [3:3][0:0][0:0][0:3]");
  }
  {
    // A word of 2 bytes cannot hold whole 32-bit elements.
    ChipConfig chip = Chip(2, 2);
    EXPECT_EXIT(
        SplitTileRegionForThreads(ConfigRef(&chip), 2, Sized(1, 4, 4, 4), true),
        ExitedWithCode(1), "");
  }
}

TEST(EvenIntervalsTest, Table) {
  ChipConfig chip = Chip(4);
  const ConfigRef config(&chip);
  EXPECT_EQ(Text(EvenIntervals(config, 0, 10)), "[0:2] [3:5] [6:7] [8:9]");
  EXPECT_EQ(Text(EvenIntervals(config, 5, 2)), "[5:5] [6:6]");
  EXPECT_TRUE(EvenIntervals(config, 0, 0).empty());
  EXPECT_EQ(Text(SplitRegionAlongZEvenly(config,
                                         Box({0, 0}, {0, 1}, {0, 1}, {4, 6}))),
            "[0:0][0:1][0:1][4:4] [0:0][0:1][0:1][5:5] [0:0][0:1][0:1][6:6]");
}

TEST(ZOutBlockIntervalsTest, BlocksPerThread) {
  ChipConfig chip = Chip(4);
  const ConfigRef config(&chip);
  auto store = std::make_shared<ParameterStore>();
  GenericLayer fc(korvex::testing::MakeLayer("fc", layer_kind::kFullyConnected),
                  store);
  GenericLayer wide(
      korvex::testing::MakeLayer("fc32", layer_kind::kFullyConnected, {}, 2),
      store);
  // 13 blocks of 8, 4 a thread: chunks of 32.
  EXPECT_EQ(Text(ZOutBlockIntervals(config, fc, 8, 0, 100)),
            "[0:31] [32:63] [64:95] [96:99]");
  EXPECT_EQ(Text(ZOutBlockIntervals(config, fc, 8, 16, 20)),
            "[16:23] [24:31] "
            "[32:35]");
  // 32-bit output stays on one thread.
  EXPECT_EQ(Text(ZOutBlockIntervals(config, wide, 8, 0, 100)), "[0:99]");
  EXPECT_TRUE(ZOutBlockIntervals(config, fc, 8, 0, 0).empty());
  EXPECT_EQ(Text(SplitRegionIntoZOutBlocks(config, Sized(1, 1, 1, 20), fc, 16)),
            "[0:0][0:0][0:0][0:15] [0:0][0:0][0:0][16:19]");
  EXPECT_EXIT(ZOutBlockIntervals(config, fc, 0, 0, 100), ExitedWithCode(1), "");
}

TEST(SplitRegionAlongXOrZTest, WideXOrWordsOfZ) {
  ChipConfig chip = Chip(4);
  const ConfigRef config(&chip);
  EXPECT_EQ(Text(SplitRegionAlongXOrZ(config, Sized(1, 1, 64, 4))),
            "[0:0][0:0][0:15][0:3] [0:0][0:0][16:31][0:3] "
            "[0:0][0:0][32:47][0:3] [0:0][0:0][48:63][0:3]");
  // 15 columns a thread is not enough: z is cut in words, empty parts go.
  EXPECT_EQ(Text(SplitRegionAlongXOrZ(config, Sized(1, 1, 60, 6))),
            "[0:0][0:0][0:59][0:3] [0:0][0:0][0:59][4:5]");
  EXPECT_EXIT(SplitRegionAlongXOrZ(
                  config, Box({0, 0}, {0, 0}, {0, 3}, model::kEmptyInterval)),
              ExitedWithCode(1), "");
}

TEST(ThreadPartitionTest, OriginAndShares) {
  const Region shifted =
      RegionAtOriginChecked(Box({1, 1}, {2, 5}, {3, 3}, {8, 15}));
  EXPECT_EQ(model::RegionToString(shifted), "[0:0][0:3][0:0][0:7]");
  EXPECT_EXIT(RegionAtOriginChecked(Region()), ExitedWithCode(1), "");
  EXPECT_EQ(EqualCeilShares(10, 4), (std::vector<int32_t>{3, 3, 3, 3}));
  EXPECT_TRUE(EqualCeilShares(10, 0).empty());
}

}  // namespace
}  // namespace korvex::tiles
