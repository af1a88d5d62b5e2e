#include "model/graph/source_buffer_queries.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::FillRegion;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;

TEST(SourceBufferQueriesTest, BoxPackingFactor) {
  struct Case {
    int64_t q;
    int64_t m;
    int64_t expected;
  };
  for (const Case& c : std::vector<Case>{{16, 12, 4},
                                         {16, 8, 2},
                                         {16, 7, 16},
                                         {16, 0, 1},
                                         // At most floor(log2 12) = 3 halvings.
                                         {12, 8, 1},
                                         {0, 8, 0}}) {
    EXPECT_EQ(BoxPackingFactor(c.q, c.m), c.expected) << c.q << ", " << c.m;
  }
  // Interval lengths 2 x 6 = 12; an empty interval makes the box 0.
  const std::vector<model::Interval> box = {{0, 1}, {3, 8}};
  EXPECT_EQ(BoxPackingFactor(16, box), 4);
  const std::vector<model::Interval> empty = {{0, 1}, {3, 2}};
  EXPECT_EQ(BoxPackingFactor(16, empty), 1);
}

class SourceBufferTest : public ::testing::Test {
 protected:
  SourceBufferTest() {
    // 4 rows of 6 x 4 bytes; a second input whose padded layout (2 rows of
    // 12 x 4) differs from its source.
    net_.Add(MakeInputLayer("in", 4, 6, 4));
    model::LayerProto relaid = MakeInputLayer("relaid", 4, 6, 4);
    FillRegion(relaid.mutable_input()->mutable_padded_shape(), 1, 2, 12, 4);
    net_.Add(relaid);
    net_.Add(MakeInputLayer("pixel", 1, 1, 4, /*data_type=*/1));
    net_.Add(MakeLayer("conv", k::kConvolution, {"in"}));
    net_.Link();
    net_.SetShape("in", 1, 4, 6, 4);
    net_.SetShape("relaid", 1, 2, 12, 4);
    net_.SetShape("pixel", 1, 1, 1, 4);
    net_.SetShape("conv", 1, 4, 6, 4);
    config_.mutable_tile_config()->set_narrow_memory_row_bytes(32);
    config_.mutable_tile_config()->set_cells_per_tile(64);
    config_.mutable_tile_config()->set_wide_memory_bytes_per_cell(4);
  }

  LayerNet net_;
  ChipConfig config_;
};

TEST_F(SourceBufferTest, PackingFactors) {
  EXPECT_TRUE(IsSpatialSource(net_["in"]));
  EXPECT_FALSE(IsSpatialSource(net_["pixel"]));
  EXPECT_FALSE(IsSpatialSource(net_["conv"]));
  EXPECT_TRUE(SourceZBytesUnaligned(net_["in"], config_));
  EXPECT_FALSE(InputRegionsDiffer(net_["in"]));
  EXPECT_TRUE(InputRegionsDiffer(net_["relaid"]));
  // 16 bytes over rows of 6 x 4 elements (24: three zero bits) and of
  // 12 x 4 (48: four).
  EXPECT_EQ(PowerOfTwoPackingFactor(net_["in"], 16), 2);
  EXPECT_EQ(PowerOfTwoPackingFactor(net_["relaid"], 16), 1);
  // A single pixel packs nothing, whatever the byte count.
  EXPECT_EQ(PowerOfTwoPackingFactor(net_["pixel"], 3), 1);
  net_.SetShape("pixel", 1, 2, 1, 4);
  EXPECT_EXIT(PowerOfTwoPackingFactor(net_["pixel"], 3), ExitedWithCode(1), "");
}

TEST_F(SourceBufferTest, BufferSizes) {
  const Layer& in = net_["in"];
  // A row of 6 x 4 bytes is no multiple of 32.
  EXPECT_TRUE(UsesPackedSourceBuffer(in, config_, {1, 0, 3}));
  EXPECT_FALSE(UsesPackedSourceBuffer(in, config_, {1, 1, 3}));
  // 2 x (4 x 6 x 1 x packing 2).
  EXPECT_EQ(PackedSourceBufferBytes(in, 16, 0), 96);
  EXPECT_EQ(PackedSourceBufferBytes(in, 16, 100), 200);
  // 4 x 64, plus 6 x 4 bytes for each of ceil(4 / 3) rows.
  EXPECT_EQ(UnpackedSourceBufferBytes(in, config_, {1, 1, 3}), 304);
  // 2 x 16 + (4 x 6 x 2 = 48 rounded to 16).
  EXPECT_EQ(TiledSourceBufferBytes(in, 3, 16), 80);
  EXPECT_EXIT(TiledSourceBufferBytes(in, 3, 12), ExitedWithCode(1), "");
  // Split in tiles: (2 x 256 + 256) / 256 + 1 = 4 lines; otherwise two
  // lines of 24 bytes.
  EXPECT_EQ(SourceBufferLines(in, config_, {2, 1, 3}), 4);
  EXPECT_EQ(SourceBufferLines(in, config_, {1, 0, 3}), 2);
}

}  // namespace
}  // namespace korvex
