#include "tiles/movement_graphs/host_graphs.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/testing/model_maker.h"
#include "redistribution/testing/tile_distributions.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using testing::EmbeddedChip;
using ::testing::ExitedWithCode;
using testing::ObjectMemoryTypes;

int32_t WordBytes(int32_t memory_type) {
  return memory_type == kScalarMemory ? 8 : 4;
}

model::TensorLayout Box(Interval y, Interval x, Interval z) {
  model::TensorLayout layout;
  layout.box = model::TensorBox{z, x, y, {0, 0}, {0, 0}};
  return layout;
}

model::ParameterTensorLayout WideLayout() {
  model::ParameterTensorLayout layout;
  layout.tensor.box = model::TensorBox{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  layout.tensor.row.cells_per_z_out = 1;
  layout.memory = model::ParameterMemoryLayout{{0, 0}, {0, 0}, {0, 0},
                                               {0, 0}, {0, 0}, {0, 1}};
  return layout;
}

// A 2x2 array of tiles: tile (y, x) holds row y, column x of a 2x2x8
// tensor, except the tiles listed as empty.
LayerTileInfo TwoByTwo(std::vector<std::pair<int, int>> empty = {},
                       int32_t address = 64) {
  LayerTileInfo info;
  info.rows.resize(2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      TileInfo tile;
      tile.y = y;
      tile.x = x;
      const model::TensorLayout piece = Box({y, y}, {x, x}, {0, 7});
      tile.output_buffer = model::MemoryBuffer(4, 0, piece);
      const bool is_empty = std::find(empty.begin(), empty.end(),
                                      std::make_pair(y, x)) != empty.end();
      tile.output_buffer.SetSlice(is_empty ? model::TensorLayout() : piece);
      tile.output_buffer.byte_address = address;
      model::TensorMemoryBuffer wide(256, 0, 4, WideLayout());
      wide.SetStartRow(3);
      tile.wide_buffers[WideMemoryBufferKind::kRingDoubleBuffered] = {wide};
      tile.wide_buffers[WideMemoryBufferKind::kInputStreamDoubleBuffered] = {
          wide};
      model::MemoryBuffer narrow(4, 0, Box({0, 0}, {0, 0}, {0, 7}));
      narrow.byte_address = 128;
      tile.narrow_buffers.insert_or_assign(
          NarrowMemoryBufferKind::kRingDoubleBuffered, narrow);
      tile.narrow_buffers.insert_or_assign(
          NarrowMemoryBufferKind::kHostInputDoubleBuffer, narrow);
      tile.input_buffers = {narrow};
      info.rows[y].push_back(tile);
    }
  }
  return info;
}

std::unique_ptr<LayerGraph> InputGraph() {
  return korvex::testing::ModelMaker().Input("in", 2, 2, 8).Build();
}

TEST(ScalarGraphsTest, OneGraphPerTileThroughTheRing) {
  const auto model = InputGraph();
  const Layer& layer = model->LayerByName("in");
  const LayerTileInfo one = TwoByTwo({{0, 0}, {0, 1}, {1, 1}});
  auto out = BuildTileToScalarGraph(layer, EmbeddedChip(), WordBytes, 16, one);
  ASSERT_EQ(out.size(), 1);
  EXPECT_EQ(out[0]->name().substr(0, out[0]->name().rfind("::tg")),
            "in::TileToScalar::tile10");
  EXPECT_EQ(ObjectMemoryTypes(*out[0]),
            (std::vector<int32_t>{kNarrowMemoryType, kWideMoveMemoryType,
                                  kRingMemory, kScalarMemory}));
  EXPECT_EQ(out[0]->nodes().size(), 3);
  // Wide row 3 of 256 bytes (not of the 4-byte lines the layout counts).
  EXPECT_EQ(out[0]->objects()[1]->location.address, 3 * 256);
  // The piece lands where the whole layer's layout puts it.
  EXPECT_EQ(out[0]->objects()[3]->region.box,
            model::MakeStridedBox(layer.output_region()));

  auto in =
      BuildScalarToTileGraph(layer, EmbeddedChip(), WordBytes, 2,
                             model::MakeStridedBox(layer.output_region()), one);
  ASSERT_EQ(in.size(), 1);
  EXPECT_EQ(ObjectMemoryTypes(*in[0]),
            (std::vector<int32_t>{kScalarMemory, kRingMemory,
                                  kWideMoveMemoryType, kNarrowMemoryType}));
  EXPECT_EQ(in[0]->objects()[0]->location.address, 16);
  EXPECT_EQ(in[0]->objects()[2]->location.address, 3 * 256);

  const ChipConfig mesh = testing::MeshChip();
  out = BuildTileToScalarGraph(layer, mesh, WordBytes, 16, one);
  EXPECT_EQ(ObjectMemoryTypes(*out[0]),
            (std::vector<int32_t>{kNarrowMemoryType, kMeshRingMemory,
                                  kScalarMemory}));
  in =
      BuildScalarToTileGraph(layer, mesh, WordBytes, 2,
                             model::MakeStridedBox(layer.output_region()), one);
  EXPECT_EQ(ObjectMemoryTypes(*in[0]),
            (std::vector<int32_t>{kScalarMemory, kMeshRingMemory,
                                  kNarrowMemoryType, kNarrowMemoryType}));

  EXPECT_EQ(
      BuildTileToScalarGraph(layer, EmbeddedChip(), WordBytes, 16, TwoByTwo())
          .size(),
      4);
  EXPECT_EXIT(BuildTileToScalarGraph(layer, EmbeddedChip(), WordBytes, 12, one),
              ExitedWithCode(1), "^Internal error");
  LayerTileInfo no_ring = one;
  no_ring.rows[1][0]
      .wide_buffers[WideMemoryBufferKind::kRingDoubleBuffered]
      .clear();
  EXPECT_EXIT(
      BuildTileToScalarGraph(layer, EmbeddedChip(), WordBytes, 16, no_ring),
      ExitedWithCode(1), "^Internal error");
}

TEST(InputGraphsTest, RowsThroughTheRingAndWideMemory) {
  const auto model = InputGraph();
  const Layer& layer = model->LayerByName("in");
  const LayerTileInfo info = TwoByTwo();
  EXPECT_EQ(model::RangeHullInterval(RowOutputUnion(info, 1, 2).x),
            (Interval{0, 1}));
  EXPECT_EXIT(RowOutputUnion(info, 0, 0), ExitedWithCode(1), "^Internal error");

  // Each row is contiguous in the host tensor: one ring object per row;
  // a spatial input passes through each tile's input buffer.
  const auto graph =
      BuildInputRedistribution(layer, EmbeddedChip(), WordBytes, info);
  const std::vector<int32_t> types = ObjectMemoryTypes(*graph);
  EXPECT_EQ(types[0], kHostInputMemory);
  EXPECT_EQ(types[1], kHostInputMemory + 3);
  EXPECT_EQ(std::count(types.begin(), types.end(), kRingMemory), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), kWideMoveMemoryType), 4);
  EXPECT_EQ(std::count(types.begin(), types.end(), kNarrowMemoryType), 8);
  for (const auto& object : graph->objects()) {
    if (object->location.memory_type != kWideMoveMemoryType) continue;
    EXPECT_EQ(object->location.address, 3 * 256);
    // The buffer's two rows.
    EXPECT_EQ(object->location.size, 2 * 256);
  }
}

TEST(InputGraphsTest, InfeedStagesUnalignedTilesAndChecksTheChain) {
  const auto model = korvex::testing::ModelMaker().Input("in", 1, 1, 8).Build();
  const Layer& layer = model->LayerByName("in");
  LayerTileInfo whole;
  whole.rows.resize(1);
  whole.rows[0].push_back(TwoByTwo().rows[0][0]);
  auto graph =
      BuildInfeedRedistribution(layer, EmbeddedChip(), WordBytes, whole);
  EXPECT_EQ(ObjectMemoryTypes(*graph),
            (std::vector<int32_t>{kHostInputMemory, kHostInputMemory + 3,
                                  kMeshRingMemory, kNarrowMemoryType}));
  whole.rows[0][0].output_buffer.byte_address = 66;
  graph = BuildInfeedRedistribution(layer, EmbeddedChip(), WordBytes, whole);
  EXPECT_EQ(ObjectMemoryTypes(*graph).size(), 5);
  // Six channels are no whole ring words: staged as well.
  const auto six = korvex::testing::ModelMaker().Input("in", 1, 1, 6).Build();
  LayerTileInfo narrow = whole;
  TileInfo& tile = narrow.rows[0][0];
  tile.output_buffer = model::MemoryBuffer(4, 0, Box({0, 0}, {0, 0}, {0, 5}));
  tile.output_buffer.SetSlice(Box({0, 0}, {0, 0}, {0, 5}));
  tile.output_buffer.byte_address = 64;
  graph = BuildInfeedRedistribution(six->LayerByName("in"), EmbeddedChip(),
                                    WordBytes, narrow);
  EXPECT_EQ(ObjectMemoryTypes(*graph).size(), 5);

  // Two tiles on the direct path: the second would receive its
  // neighbour's data.
  const auto wide = korvex::testing::ModelMaker().Input("in", 2, 2, 8).Build();
  EXPECT_EXIT(BuildInfeedRedistribution(wide->LayerByName("in"), EmbeddedChip(),
                                        WordBytes, TwoByTwo()),
              ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex::tiles
