#include "tiles/compute_graph/thread_pieces.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "model/testing/layer_protos.h"
#include "tiles/compute_graph/testing/generic_net.h"
#include "tiles/compute_graph/testing/spread_over_tiles.h"
#include "tiles/compute_graph/testing/spread_state.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;
using model::Region;
using model::TensorDistribution;
using ::testing::ExitedWithCode;

Region Box(model::Interval b, model::Interval y, model::Interval x,
           model::Interval z) {
  Region region = model::RegionFromIntervals(b, y, x, z);
  region.box = model::MakeStridedBox(region);
  return region;
}

// One tile at (0, 0) of a 1x2 array holding `piece`; tile (0, 1) is empty.
TensorDistribution OneTile(const Region& piece) {
  TensorDistribution d(model::Region2DFromIntervals({0, 0}, {0, 1}));
  d.pieces.At(0, 0) = {piece};
  d.memory_offsets.At(0, 0) = 64;
  d.allocation_id = 3;
  return d;
}

std::string PartsText(const TensorDistribution& d, int row = 0,
                      int column = 0) {
  return absl::StrJoin(d.pieces.At(row, column), " ",
                       [](std::string* out, const Region& r) {
                         out->append(model::RegionToString(r));
                       });
}

// Every kind the rules name, fed by 8-bit inputs; "mul_bcast" multiplies
// by a broadcast of a single pixel along batch.
class ThreadPiecesTest : public ::testing::Test {
 protected:
  ThreadPiecesTest() {
    net_.Add(MakeInputLayer("in"));
    net_.Add(MakeInputLayer("in_float", 1, 1, 1, 5));
    model::LayerProto broadcast = MakeLayer("bcast", k::kBroadcast, {"in"});
    broadcast.mutable_broadcast()->add_dimensions(model::DIMENSION_BATCH);
    net_.Add(broadcast);
    for (LayerType kind :
         {k::kConvolution, k::kDepthwiseConvolution, k::kFullyConnected,
          k::kSfc, k::kImageInterpolation, k::kReduction, k::kPooling,
          k::kMatrixMultiply, k::kRescaling, k::kRanking, k::kReshape}) {
      net_.Add(MakeLayer(LayerTypeToString(kind), kind, {"in"}));
    }
    AddVector("add", model::VectorLayerParameters::ADD, {"in", "in"});
    AddVector("sub", model::VectorLayerParameters::SUBTRACT, {"in", "in"});
    AddVector("add_bcast", model::VectorLayerParameters::ADD, {"bcast", "in"});
    AddVector("mul", model::VectorLayerParameters::MULTIPLY, {"in", "in"});
    AddVector("mul_float", model::VectorLayerParameters::MULTIPLY,
              {"in_float", "in_float"});
    AddVector("mul_bcast", model::VectorLayerParameters::MULTIPLY,
              {"bcast", "in"});
    AddVector("min", model::VectorLayerParameters::MINIMUM, {"in", "in"});
  }

  void AddVector(const std::string& name,
                 model::VectorLayerParameters::VectorOperation op,
                 const std::vector<std::string>& inputs) {
    model::LayerProto layer = MakeLayer(name, k::kVector, inputs);
    layer.mutable_vector()->set_op(op);
    net_.Add(layer);
  }

  std::string Split(const std::string& layer, const Region& piece,
                    int32_t threads = 4, int32_t z_in_tiling = 0,
                    bool cell_group = false) {
    ChipConfig chip = testing::ChipWithThreads(threads);
    return PartsText(SplitDistributionForThreads(ConfigRef(&chip), net_[layer],
                                                 OneTile(piece), z_in_tiling,
                                                 cell_group));
  }

  testing::GenericNet net_;
};

TEST_F(ThreadPiecesTest, ConvolutionPartsOverlapInY) {
  EXPECT_EQ(Split("CONVOLUTION", Box({0, 0}, {0, 4}, {0, 0}, {0, 7}), 2),
            "[0:0][0:2][0:0][0:7] [0:0][2:4][0:0][0:7]");
  // A 4x4 piece of 16 channels: y by rows, z whole.
  EXPECT_EQ(
      Split("DEPTHWISE_CONVOLUTION", Box({0, 0}, {4, 7}, {8, 11}, {0, 15})),
      "[0:0][4:4][8:11][0:15] [0:0][5:5][8:11][0:15] "
      "[0:0][6:6][8:11][0:15] [0:0][7:7][8:11][0:15]");
}

TEST_F(ThreadPiecesTest, OneThreadKeepsThePieceWithoutItsBox) {
  const Region piece = Box({0, 0}, {0, 3}, {0, 3}, {0, 15});
  ChipConfig chip = testing::ChipWithThreads(1);
  const TensorDistribution split = SplitDistributionForThreads(
      ConfigRef(&chip), net_["CONVOLUTION"], OneTile(piece), 0, false);
  ASSERT_EQ(split.pieces.At(0, 0).size(), 1u);
  EXPECT_TRUE(model::RegionSameBounds(split.pieces.At(0, 0)[0], piece));
  EXPECT_FALSE(split.pieces.At(0, 0)[0].box.is_set());
  // The empty tile stays empty; offsets and the allocation id start over.
  EXPECT_TRUE(split.pieces.At(0, 1).empty());
  EXPECT_EQ(split.memory_offsets.At(0, 0), 0);
  EXPECT_FALSE(split.allocation_id.has_value());
}

TEST_F(ThreadPiecesTest, FullyConnectedInZOutBlocks) {
  const Region piece =
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 127});
  // Blocks of 64 cells: two of the four threads get work.
  EXPECT_EQ(Split("FULLY_CONNECTED", piece),
            "[0:0][0:0][0:0][0:63] [0:0][0:0][0:0][64:127]");
  // In cell groups of 4 the block is 16: four chunks of 32.
  EXPECT_EQ(Split("SFC", piece, 4, 0, /*cell_group=*/true),
            "[0:0][0:0][0:0][0:31] [0:0][0:0][0:0][32:63] "
            "[0:0][0:0][0:0][64:95] [0:0][0:0][0:0][96:127]");
  // Fewer cells than a group makes a block of 0.
  ChipConfig chip = testing::ChipWithThreads(4);
  chip.mutable_tile_config()->set_cells_per_tile(2);
  EXPECT_EXIT(
      SplitDistributionForThreads(ConfigRef(&chip), net_["FULLY_CONNECTED"],
                                  OneTile(piece), 0, true),
      ExitedWithCode(1), "");
}

TEST_F(ThreadPiecesTest, RulesOfTheOtherKinds) {
  const Region piece =
      model::RegionFromIntervals({0, 1}, {0, 3}, {0, 63}, {0, 15});
  // Batch takes 2 of the 4 threads, then y beats x on cost (2 x 64 rows
  // against 4 x 32); z stays whole.
  const std::string batch_then_y =
      "[0:0][0:1][0:63][0:15] [0:0][2:3][0:63][0:15] "
      "[1:1][0:1][0:63][0:15] [1:1][2:3][0:63][0:15]";
  struct Case {
    std::string layer;
    std::string parts;
  };
  const Case cases[] = {
      {"IMAGE_INTERPOLATION", batch_then_y},
      {"REDUCTION", batch_then_y},
      {"RESCALING", batch_then_y},
      // Batch excluded: y takes all four.
      {"POOLING",
       "[0:1][0:0][0:63][0:15] [0:1][1:1][0:63][0:15] "
       "[0:1][2:2][0:63][0:15] [0:1][3:3][0:63][0:15]"},
      // 64 columns: 16 a thread.
      {"MATRIX_MULTIPLY",
       "[0:1][0:3][0:15][0:15] [0:1][0:3][16:31][0:15] "
       "[0:1][0:3][32:47][0:15] [0:1][0:3][48:63][0:15]"},
      {"RANKING",
       "[0:1][0:3][0:63][0:3] [0:1][0:3][0:63][4:7] [0:1][0:3][0:63][8:11] "
       "[0:1][0:3][0:63][12:15]"},
      {"RESHAPE", "[0:1][0:3][0:63][0:15]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.layer, piece), c.parts) << c.layer;
  }
  // A single pixel: a rescaling cuts its channels, a reduction keeps them.
  const Region pixel =
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 63});
  EXPECT_EQ(Split("RESCALING", pixel),
            "[0:0][0:0][0:0][0:15] [0:0][0:0][0:0][16:31] "
            "[0:0][0:0][0:0][32:47] [0:0][0:0][0:0][48:63]");
  EXPECT_EQ(Split("REDUCTION", pixel), "[0:0][0:0][0:0][0:63]");
}

TEST_F(ThreadPiecesTest, VectorOperationsAndTheirOperands) {
  const Region piece = Box({0, 1}, {0, 0}, {0, 0}, {0, 3});
  // 4 bytes of z is one word: the threads go to batch when there is no
  // movement operand, and nowhere else to go without it.
  const std::string by_batch =
      "[0:0][0:0][0:0][0:3]? i=[0:1][0:0][0:0][0:3],s=4/4/4/1,o=0 "
      "[1:1][0:0][0:0][0:3]? i=[0:1][0:0][0:0][0:3],s=4/4/4/1,o=0";
  const std::string whole =
      "[0:1][0:0][0:0][0:3]p i=[0:1][0:0][0:0][0:3],s=4/4/4/1,o=0";
  EXPECT_EQ(Split("add", piece, 2), by_batch);
  EXPECT_EQ(Split("sub", piece, 2), by_batch);
  EXPECT_EQ(Split("mul", piece, 2), by_batch);
  // With a broadcast operand batch stays whole: the second thread goes to
  // x, which has one column, and gets an empty part.
  EXPECT_EQ(Split("add_bcast", piece, 2), whole + " (INVALID)");
  EXPECT_EQ(Split("mul_bcast", piece, 2), whole);
  EXPECT_EQ(Split("mul_float", piece, 2), whole);
  EXPECT_EQ(Split("min", piece, 2), whole);
}

TEST(ShapedLayerThreadPiecesTest, FourByFourArrayWithOneAndFourThreads) {
  const tiles::testing::ShapedLayers layers =
      tiles::testing::BuildShapedLayers();
  struct Case {
    const Layer* layer;
    int pieces_one_thread;
    int pieces_four_threads;
    // The parts of tile (0, 0) with four threads.
    std::string first_tile;
  };
  // 4x4 pixels a tile: one row a thread.
  const std::string row_a_thread =
      "[0:0][0:0][0:3][0:15] [0:0][1:1][0:3][0:15] [0:0][2:2][0:3][0:15] "
      "[0:0][3:3][0:3][0:15]";
  const Case cases[] = {
      {layers.convolution, 16, 64, row_a_thread},
      {layers.depthwise, 16, 64, row_a_thread},
      // 32 channels a tile fit in one z-out block of 64: one thread works.
      {layers.fully_connected, 4, 4, "[0:0][0:0][0:0][0:31]"},
      // 2x2 pixels a tile: one pixel a thread.
      {layers.pooling, 16, 64,
       "[0:0][0:0][0:0][0:15] [0:0][0:0][1:1][0:15] [0:0][1:1][0:0][0:15] "
       "[0:0][1:1][1:1][0:15]"},
      // 16 one-byte channels are four words: z a thread.
      {layers.add, 16, 64,
       "[0:0][0:3][0:3][0:3] [0:0][0:3][0:3][4:7] [0:0][0:3][0:3][8:11] "
       "[0:0][0:3][0:3][12:15]"},
  };
  for (const Case& c : cases) {
    const TensorDistribution spread =
        tiles::testing::SpreadOverTiles(c.layer->output_region());
    for (int32_t threads : {1, 4}) {
      ChipConfig chip = testing::ChipWithThreads(threads);
      const TensorDistribution split = SplitDistributionForThreads(
          ConfigRef(&chip), *c.layer, spread, 0, false);
      int pieces = 0;
      for (const auto& tile : split.pieces.Positions()) {
        pieces += static_cast<int>(split.pieces.At(tile).size());
      }
      EXPECT_EQ(pieces,
                threads == 1 ? c.pieces_one_thread : c.pieces_four_threads)
          << c.layer->name() << " with " << threads;
      if (threads == 4) {
        EXPECT_EQ(PartsText(split), c.first_tile) << c.layer->name();
      }
    }
  }
}

TEST_F(ThreadPiecesTest, TwoPiecesOnATileAreFatal) {
  TensorDistribution d = OneTile(Box({0, 0}, {0, 0}, {0, 0}, {0, 3}));
  d.pieces.At(0, 0).push_back(d.pieces.At(0, 0)[0]);
  ChipConfig chip = testing::ChipWithThreads(4);
  EXPECT_EXIT(SplitDistributionForThreads(ConfigRef(&chip), net_["RESHAPE"], d,
                                          0, false),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
