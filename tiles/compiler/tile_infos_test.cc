#include "tiles/compiler/tile_infos.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "loops/compute/testing/shaped_layers.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::TensorBox;
using testing::BuildGraph;
using testing::InputLayer;

// The cost of a tile whose output slice spans `x` by `y` positions, with
// granules of 4 cells and 16 cells per granule.
int64_t CostOver(const Layer& layer, int32_t x, int32_t y,
                 Interval batch = {0, 0}) {
  TileInfo tile;
  tile.output_buffer.mutable_slice().box =
      TensorBox{{0, 0}, {0, x - 1}, {0, y - 1}, batch, {0, 0}};
  return TileComputeCost(layer, tile, 4, 16);
}

model::LayerProto Kernel(model::LayerProto layer, int ky, int kx) {
  layer.set_kernel_y_dim(ky);
  layer.set_kernel_x_dim(kx);
  return layer;
}

TEST(TileComputeCostTest, WindowWorkPerOutputGroup) {
  // Counts that are no multiples of the granules, unequal kernel sides and
  // unequal slice sides: every rounding and every factor shows.
  const std::unique_ptr<LayerGraph> graph = BuildGraph({
      InputLayer("in", 8, 8, 10),
      Kernel(testing::ConvolutionLayer("conv", "in", 20), 3, 2),
      Kernel(testing::ConvolutionLayer("pointwise", "in", 16), 1, 1),
      InputLayer("in20", 8, 8, 20),
      Kernel(testing::PoolingLayer("pool", "in20"), 3, 3),
      testing::AddLayer("add", "in20", "in20"),
  });
  const Layer& conv = graph->LayerByName("conv");
  // 5 x 3 positions, 2 groups of 16 outputs, 3 x 2 windows of 3 granules.
  EXPECT_EQ(CostOver(conv, 5, 3), 5 * 2 * 3 * 18);
  // A 1 x 1 window of 3 granules still counts one output group's 16 cells.
  EXPECT_EQ(CostOver(graph->LayerByName("pointwise"), 5, 3), 5 * 1 * 3 * 16);
  // 3 x 3 windows take 3 granules of 4.
  EXPECT_EQ(CostOver(graph->LayerByName("pool"), 5, 3), 3 * 2 * 5 * 3);
  EXPECT_EQ(CostOver(graph->LayerByName("add"), 5, 3), 0);
  // Any empty interval of the slice leaves the tile idle, not only x or y.
  EXPECT_EQ(CostOver(conv, 5, 3, model::kEmptyInterval), 0);
  EXPECT_EQ(CostOver(conv, 0, 3), 0);
}

}  // namespace
}  // namespace korvex::tiles
