#include "codegen/layer_pieces/model_output_records.h"

#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "codegen/layer_pieces/testing/output_layers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using korvex::testing::MakeInputLayer;
using ::testing::ElementsAre;
using testing::Shard;

// Tile (0, 0) holds the shard's rows 0-1, tile (1, 0) rows 2-3.
LayerTileInfo TwoTiles() {
  LayerTileInfo info;
  info.rows.resize(4);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      TileInfo& tile = info.rows[y].emplace_back();
      tile.y = y;
      tile.x = x;
      model::TensorLayout box;
      if (x == 0 && y < 2) {
        box.box = {{0, 2}, {0, 1}, {2 * y, 2 * y + 1}, {0, 0}, {0, 0}};
      }
      tile.output_buffer = model::MemoryBuffer(4, 0, box);
      tile.output_buffer.SetSlice(box);
    }
  }
  return info;
}

TEST(OutputRecordsTest, ShardsOfOneOutputMakeOneRecordInRowOrder) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  const CompilerOptions options;
  // The later band comes first in the model.
  std::unique_ptr<LayerGraph> graph = korvex::testing::GraphOf(
      {MakeInputLayer("in", 4, 2, 3), Shard("s1", 4), Shard("s0", 0)});
  std::vector<Layer*> layers;
  for (const char* name : {"in", "s1", "s0"}) {
    layers.push_back(&graph->LayerByName(name));
  }
  tiles::ModelCompileState state(layers, chip, &options);
  std::vector<tiles::LayerTiles> infos;
  for (Layer* shard : {layers[1], layers[2]}) {
    infos.push_back({shard, TwoTiles()});
    state.SetOutputLayerFit(*shard, {1, 2, 1, false});
  }
  state.set_layer_tile_infos(std::move(infos));

  // The group is exchanged as often as its first shard in row order.
  const auto records = ComputeOutputRecords(
      state, options, {layers[1], layers[2]},
      [](const Layer& shard) { return shard.name() == "s0" ? 3 : 5; });
  ASSERT_EQ(records.size(), 1u);
  const executable::ExecutableLayerRecord& record = records.at("whole");
  EXPECT_EQ(record.y_dim, 8);
  EXPECT_EQ(record.iterations, 3);
  const auto& map =
      std::get<executable::OutputLayoutRecord>(record.layout).tile_maps;
  // The second band's tiles count from the next 16.
  EXPECT_THAT(map.y_to_tile_base, ElementsAre(0, 0, 4, 4, 16, 16, 20, 20));
  EXPECT_EQ(map.tile_offsets.size(), 32u);
  // The second band starts after the first's 4 rows of 2 x 3.
  EXPECT_EQ(map.tile_offsets[16], 24);
}

}  // namespace
}  // namespace korvex::codegen
