#include "codegen/layers/fully_connected/fully_connected_input.h"

#include <memory>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_protos.h"
#include "model/testing/model_maker.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;
using testing::TileGrid;

model::TensorLayout ZBox(int32_t first, int32_t last) {
  model::TensorLayout layout;
  layout.box = {{first, last}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  return layout;
}

// Inputs of 24 elements (the layer reads 16) at the tile's own address;
// the listed tiles hold output, the first of each 2 x 2 group keeps a
// merged input buffer.
LayerTileInfo Tiles(const std::set<std::pair<int32_t, int32_t>>& holding,
                    const std::pair<int32_t, int32_t>& with_input) {
  return TileGrid(4, 4, [&](TileInfo& tile) {
    model::MemoryBuffer input(16, 0, ZBox(0, 23));
    input.byte_address = 100 * (tile.y * 4 + tile.x);
    if (std::make_pair(tile.y, tile.x) != with_input) {
      input.mutable_slice() = model::TensorLayout();
    }
    tile.input_buffers.push_back(input);
    if (tile.y % 2 == 0 && tile.x % 2 == 0) {
      model::MemoryBuffer merged(16, 0, ZBox(0, 23));
      merged.byte_address = 5000 + tile.y * 4 + tile.x;
      tile.narrow_buffers.insert_or_assign(
          NarrowMemoryBufferKind::kMergedInputBuffer, merged);
    }
    if (holding.count({tile.y, tile.x}) > 0) {
      tile.output_buffer = model::MemoryBuffer(16, 0, ZBox(0, 7));
      tile.output_buffer.SetSlice(tile.output_buffer.allocated());
    }
  });
}

class FullyConnectedInputTest : public ::testing::Test {
 protected:
  FullyConnectedInputTest()
      : graph_(::korvex::testing::ModelMaker()
                   .Input("in", 1, 1, 16)
                   .FullyConnected("fc", "in", 32)
                   .FullyConnected("fc2", "fc", 8)
                   .Build()) {}
  const Layer& fc() { return *graph_->FindLayer("fc"); }
  std::unique_ptr<LayerGraph> graph_;
};

TEST_F(FullyConnectedInputTest, LaterGroupsReadTheirFirstTilesMergedInput) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  options.mutable_parallelism()->set_column_groups(2);
  ContextFixture f(isa::testing::FirstGenerationChip(), options,
                   graph_->layers());
  const LayerTileInfo tiles = Tiles({{0, 0}, {3, 3}, {1, 2}}, {0, 0});
  struct Case {
    emit::TileCoord tile;
    int32_t address;  // -1: the empty buffer
  };
  for (const Case& c : {Case{{3, 3}, 5010}, Case{{1, 2}, 5002},
                        Case{{0, 0}, 5000}, Case{{2, 1}, -1}}) {
    SCOPED_TRACE(c.tile.first * 4 + c.tile.second);
    const model::MemoryBuffer buffer =
        FullyConnectedInputDestination(f.context(), fc(), tiles, c.tile);
    if (c.address < 0) {
      EXPECT_EQ(buffer.row_width, 0);
      EXPECT_FALSE(buffer.has_address());
      EXPECT_TRUE(buffer.slice().box.empty());
      continue;
    }
    EXPECT_EQ(buffer.address(), c.address);
    // Cut to the 16 elements the layer reads.
    EXPECT_EQ(buffer.slice().box.z.last, 15);
  }
  EXPECT_EQ(FullyConnectedInputSource(tiles, {1, 2}).address(), 600);
}

// Groups of four rows by two columns: a tile's group is counted in rows
// by the group's rows and in columns by its columns.
TEST_F(FullyConnectedInputTest, TallGroupsReadTheirFirstTilesMergedInput) {
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(1);
  options.mutable_parallelism()->set_column_groups(2);
  ContextFixture f(isa::testing::FirstGenerationChip(), options,
                   graph_->layers());
  const LayerTileInfo tiles = Tiles({{3, 3}, {2, 1}, {1, 2}}, {0, 0});
  for (const auto& [tile, address] : {std::pair{emit::TileCoord{3, 3}, 5002},
                                      std::pair{emit::TileCoord{2, 1}, 5000},
                                      std::pair{emit::TileCoord{1, 2}, 5002}}) {
    SCOPED_TRACE(tile.first * 4 + tile.second);
    EXPECT_EQ(FullyConnectedInputDestination(f.context(), fc(), tiles, tile)
                  .address(),
              address);
  }
}

TEST_F(FullyConnectedInputTest, BroadcastFromTheTileHoldingTheInput) {
  // (The stream road belongs to chips with ring channels, whose movement
  // generator is not built yet.)
  const LayerTileInfo tiles = Tiles({{0, 0}, {0, 1}}, {1, 2});
  {
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph_->layers());
    const FullyConnectedInputPlan plan =
        PlanFullyConnectedInput(f.context(), fc(), tiles);
    EXPECT_EQ(plan.road, FullyConnectedInputRoad::kBroadcast);
    EXPECT_EQ(plan.source, emit::TileCoord(1, 2));
    EXPECT_EQ(LayerPositionInCompileTarget(f.context(), fc()), 1);
    EXPECT_EQ(
        LayerPositionInCompileTarget(f.context(), *graph_->FindLayer("fc2")),
        2);
  }
  // A z-concatenated input is kept on the first tile.
  LayerTileInfo concatenated = tiles;
  concatenated.rows[0][0].slices[NarrowMemorySliceKind::kZConcatenatedInput] =
      ZBox(0, 15).box;
  ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                   graph_->layers());
  EXPECT_EQ(PlanFullyConnectedInput(f.context(), fc(), concatenated).source,
            emit::TileCoord(0, 0));
}

// An input a tensor movement brings is in place already: nothing is moved,
// even where the input lies on one tile and would be broadcast.
TEST(FullyConnectedInputRoadTest, MovedInputsStayWhereTheMovementPutThem) {
  std::unique_ptr<LayerGraph> graph =
      ::korvex::testing::ModelMaker()
          .Input("in", 1, 1, 16)
          .Add(::korvex::testing::MakeLayer("tm", layer_kind::kTensorMovement,
                                            {"in"}))
          .FullyConnected("fc", "tm", 32)
          .Build();
  ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                   graph->layers());
  const LayerTileInfo tiles = Tiles({{0, 0}, {0, 1}}, {1, 2});
  EXPECT_EQ(
      PlanFullyConnectedInput(f.context(), *graph->FindLayer("fc"), tiles).road,
      FullyConnectedInputRoad::kInPlace);
}

}  // namespace
}  // namespace korvex::codegen
