#include "codegen/reshape/movement_problem.h"

#include <memory>
#include <vector>

#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using model::DenseRegion;
using model::Region;
using tiles::testing::Box;

// The dense region 1 x y x x x z with its dense strides.
Region Dense(int y, int x, int z) {
  return DenseReshapeRegion(DenseRegion(1, y, x, z));
}

// The region of a box (z, x, y as in buffer boxes).
Region Holds(model::Interval z, model::Interval x = {0, 0},
             model::Interval y = {0, 0}) {
  return model::TensorBoxToRegion(Box(z, x, y).box);
}

TEST(MovementProblemTest, OwnersAreDecidedPerWord) {
  // z 16 over two x: tile 1 holds z 8..15, the third and fourth word of
  // each line; tile 0 the rest.
  TileRegionGrid tiles;
  tiles[0][0] = Holds({0, 7}, {0, 1});
  tiles[0][1] = Holds({8, 15}, {0, 1});
  const absl::StatusOr<TileOwnerMap> owners =
      BuildTileOwnerMap(Dense(1, 2, 16), tiles);
  ASSERT_TRUE(owners.ok());
  EXPECT_EQ(*owners, (TileOwnerMap{0, 0, 1, 1, 0, 0, 1, 1}));

  // Overlapping boxes: the later tile (higher index) owns the overlap;
  // words nobody holds stay with tile 0.
  TileRegionGrid overlapping;
  overlapping[0][1] = Holds({0, 11});
  overlapping[1][0] = Holds({4, 7});
  const absl::StatusOr<TileOwnerMap> later =
      BuildTileOwnerMap(Dense(1, 1, 16), overlapping);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(*later, (TileOwnerMap{1, 4, 1, 0}));

  // Fewer than four elements give no word; ten give two.
  EXPECT_TRUE(BuildTileOwnerMap(Dense(1, 1, 2), {})->empty());
  EXPECT_EQ(BuildTileOwnerMap(Dense(1, 1, 10), {})->size(), 2u);
}

TEST(MovementProblemTest, TilesOfPartWordsOrOutsideTheTensorAreRefused) {
  TileRegionGrid part;
  part[0][0] = Holds({0, 5});
  EXPECT_EQ(BuildTileOwnerMap(Dense(1, 1, 8), part).status().code(),
            absl::StatusCode::kUnimplemented);
  TileRegionGrid outside;
  outside[0][0] = Holds({0, 3}, {0, 0}, {2, 2});
  EXPECT_EQ(BuildTileOwnerMap(Dense(1, 1, 8), outside).status().code(),
            absl::StatusCode::kInternal);
}

TEST(MovementProblemTest, RunsOfWordsBecomeChunks) {
  const TileOwnerMap input = {3, 3, 3, 3, 0, 3, 2, 2};
  const TileOwnerMap output = {6, 6, 6, 6, 0, 6, 2, 2};
  const WordGroups groups = GroupWordsByTilePair(input, output, false);
  EXPECT_EQ(groups.at({3, 6}), (std::vector<int32_t>{0, 1, 2, 3, 5}));
  const TileMovementMap all = BuildTileMovementMap(groups);
  EXPECT_EQ(all.at({3, 6}),
            (std::vector<MovementChunk>{MovementChunk({{0, 15}}),
                                        MovementChunk({{20, 23}})}));
  EXPECT_EQ(all.at({3, 6})[0].size, 16);
  // Uncovered on both sides: local to tile 0.
  const ReshapeMovementSets sets = SplitLocalMovements(all);
  EXPECT_EQ(sets.local.size(), 2u);
  EXPECT_EQ(sets.local.count({0, 0}), 1u);
  EXPECT_EQ(sets.inter_tile.size(), 1u);
  EXPECT_EQ(GroupWordsByTilePair(input, output, true).count({2, 2}), 0u);
}

// A reshape of 1 x 2 x 2 x 4 into 1 x 1 x 1 x 16 on a 2 x 2 grid: each
// tile holds one pixel of the input and the same four elements of the
// output, or `moved` shifts the output pieces one tile on.
class ReshapeLayerTest : public ::testing::Test {
 protected:
  ReshapeLayerTest() {
    model::LayerProto reshape =
        korvex::testing::MakeLayer("flatten", layer_kind::kReshape, {"in"});
    reshape.mutable_reshape()->set_y_out_dim(1);
    reshape.mutable_reshape()->set_x_out_dim(1);
    reshape.mutable_reshape()->set_z_out_dim(16);
    reshape.mutable_reshape()->set_batch_out_dim(1);
    graph_ = korvex::testing::GraphOf(
        {korvex::testing::MakeInputLayer("in", 2, 2, 4), reshape});
  }

  LayerTileInfo Tiles(int32_t shift) const {
    return testing::TileGrid(2, 2, [shift](TileInfo& tile) {
      const int32_t k = tile.y * 2 + tile.x;
      model::MemoryBuffer input(4, 0, Box({0, 3}, {0, 1}, {0, 1}));
      input.SetSlice(Box({0, 3}, {tile.x, tile.x}, {tile.y, tile.y}));
      tile.input_buffers.push_back(input);
      const int32_t piece = (k + shift) % 4;
      tile.output_buffer = model::MemoryBuffer(4, 0, Box({0, 15}));
      tile.output_buffer.SetSlice(Box({4 * piece, 4 * piece + 3}));
    });
  }

  const Layer& layer() const { return graph_->LayerByName("flatten"); }

  std::unique_ptr<LayerGraph> graph_;
};

TEST_F(ReshapeLayerTest, DataInPlaceStaysLocal) {
  const absl::StatusOr<ReshapeMovementSets> sets =
      DeriveReshapeMovements(layer(), Tiles(0));
  ASSERT_TRUE(sets.ok()) << sets.status();
  EXPECT_TRUE(sets->inter_tile.empty());
  EXPECT_EQ(sets->local.size(), 4u);
  EXPECT_EQ(sets->local.at({5, 5}),
            (std::vector<MovementChunk>{MovementChunk({{12, 15}})}));
}

TEST_F(ReshapeLayerTest, ShiftedPiecesCrossTheMesh) {
  const absl::StatusOr<ReshapeMovementSets> sets =
      DeriveReshapeMovements(layer(), Tiles(1));
  ASSERT_TRUE(sets.ok()) << sets.status();
  EXPECT_TRUE(sets->local.empty());
  // Tile k's pixel is piece k, which tile k - 1 must hold (on the grid of
  // four columns the tiles are 0, 1, 4, 5).
  EXPECT_EQ(sets->inter_tile.at({1, 0}),
            (std::vector<MovementChunk>{MovementChunk({{4, 7}})}));
  EXPECT_EQ(sets->inter_tile.at({0, 5}).size(), 1u);
}

TEST_F(ReshapeLayerTest, MoreThanFourRowsOfTilesAreRefused) {
  LayerTileInfo tall = Tiles(0);
  tall.rows.resize(5, tall.rows[0]);
  const absl::StatusOr<ReshapeMovementSets> sets =
      DeriveReshapeMovements(layer(), tall);
  EXPECT_EQ(sets.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(sets.status().message(), "flatten: a reshape over 5 rows of tiles");
}

}  // namespace
}  // namespace korvex::codegen
