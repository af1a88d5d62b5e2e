/*
 * Builds small tile arrays by hand and checks the graphs that carry a tensor between host, scalar
 * core and tiles by the order of their memory types, by addresses and sizes, and by object counts.
 * TwoByTwo supplies the tiles with an output piece and staging buffers, and the cases then change
 * parts of that array to reach another path or a fatal check. Cases that must fail use
 * EXPECT_EXIT, which runs the call in a child process, so graphs and tile data built earlier stay
 * usable afterwards.
 */
#include "tiles/movement_graphs/host_graphs.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/graph/source_buffer_queries.h"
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

// The scalar addresses in the tests rest on these sizes: with 8-byte scalar words, word address 2
// is byte 16.
int32_t WordBytes(int32_t memory_type) {
  return memory_type == kScalarMemory ? 8 : 4;
}

// The arguments come as y, x, z, but the box is filled as z, x, y, so they are reordered here.
// Interval ends are inclusive: {0, 7} is eight channels.
model::TensorLayout Box(Interval y, Interval x, Interval z) {
  model::TensorLayout layout;
  layout.box = model::TensorBox{z, x, y, {0, 0}, {0, 0}};
  return layout;
}

model::ParameterTensorLayout WideLayout() {
  model::ParameterTensorLayout layout;
  layout.tensor.box = model::TensorBox{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  layout.tensor.row.cells_per_z_out = 1;
  // The last interval spans rows 0 and 1, which makes a wide object 2 * 256 bytes long in the
  // tests.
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
      // An empty tile keeps its output buffer and gets a default layout as its slice, so it is the
      // slice that tells whether the tile holds data.
      tile.output_buffer.SetSlice(is_empty ? model::TensorLayout() : piece);
      tile.output_buffer.byte_address = address;
      model::TensorMemoryBuffer wide(256, 0, 4, WideLayout());
      // Row 3 rather than 0, so that a wrong row stride shows in the address: 3 * 256 is 768,
      // while 3 * 4 would be 12.
      wide.SetStartRow(3);
      tile.wide_buffers[WideMemoryBufferKind::kRingDoubleBuffered] = {wide};
      tile.wide_buffers[WideMemoryBufferKind::kInputStreamDoubleBuffered] = {
          wide};
      // One 8-byte buffer serves as ring, host-input and first input buffer. Its address differs
      // from the default output address 64, so staged and final copies can be told apart.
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
  // Only tile (1, 0) keeps its piece, so a single graph is expected and its name must end in the
  // tile's row and column, 10.
  const LayerTileInfo one = TwoByTwo({{0, 0}, {0, 1}, {1, 1}});
  auto out = BuildTileToScalarGraph(layer, EmbeddedChip(), WordBytes, 16, one);
  ASSERT_EQ(out.size(), 1);
  // The name carries a suffix that starts at "::tg"; it is cut off so that the comparison covers
  // only the layer, direction and tile.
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
  // The scalar address goes in as words here and comes out as bytes: 2 * 8 = 16, the same place
  // the other direction was given directly in bytes.
  EXPECT_EQ(in[0]->objects()[0]->location.address, 16);
  EXPECT_EQ(in[0]->objects()[2]->location.address, 3 * 256);

  // With the mesh the data no longer passes through wide memory. Into the tile it takes two narrow
  // objects instead, the staging copy and the final one.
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
  // Byte 12 is not a multiple of the 8-byte scalar word, unlike 16 above, and must end the
  // process.
  EXPECT_EXIT(BuildTileToScalarGraph(layer, EmbeddedChip(), WordBytes, 12, one),
              ExitedWithCode(1), "^Internal error");
  // Without the mesh a tile that holds data needs a wide ring buffer to stage in. Clearing it on
  // the one occupied tile must be fatal rather than yield a graph without staging.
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
  // Tiles (1, 0) and (1, 1) hold columns 0 and 1, so their union spans x 0 to 1. Asking for the
  // first zero tiles leaves nothing to unite and is fatal.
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
  // Two tile rows give two ring objects and four tiles give four wide ones. The eight narrow
  // objects are two per tile: the input buffer and the output.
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

// Rows whose pieces are not contiguous in the host tensor (tile row r
// holding column r of every image row) still take a ring object each
// while the image rows start on host words; image rows that do not
// (6 channels of 3 pixels) make every row take the whole tensor, and each
// tile's input buffer must then hold all of it.
TEST(InputGraphsTest, ScatteredRowsAreStagedOnlyWhenRowsAreUnaligned) {
  const auto model = InputGraph();
  LayerTileInfo columns = TwoByTwo();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      // The indices are swapped: tile (y, x) holds image row x, column y. Tile row 0 thus takes
      // column 0 of both image rows, with column 1 lying between its pieces in the host tensor.
      const model::TensorLayout piece = Box({x, x}, {y, y}, {0, 7});
      columns.rows[y][x].output_buffer = model::MemoryBuffer(4, 0, piece);
      columns.rows[y][x].output_buffer.SetSlice(piece);
      columns.rows[y][x].output_buffer.byte_address = 64;
    }
  }
  const std::vector<int32_t> types =
      ObjectMemoryTypes(*BuildInputRedistribution(
          model->LayerByName("in"), EmbeddedChip(), WordBytes, columns));
  EXPECT_EQ(std::count(types.begin(), types.end(), kRingMemory), 2);

  const auto six = korvex::testing::ModelMaker().Input("in", 3, 1, 6).Build();
  Layer& in = six->LayerByName("in");
  ASSERT_TRUE(SourceZBytesUnaligned(in, EmbeddedChip()));
  // Tile row 0 holds channels 0..3 of every pixel, row 1 channels 4..5.
  LayerTileInfo halves;
  halves.rows.resize(2);
  for (int r = 0; r < 2; ++r) {
    TileInfo tile = TwoByTwo().rows[r][0];
    // Row 0 gives channels 0 to 3 and row 1 gives 4 to 5. The second piece is only half of a
    // 4-byte word, which matters for the copies checked at the end.
    const model::TensorLayout piece = Box({0, 2}, {0, 0}, {4 * r, 3 + 2 * r});
    tile.output_buffer = model::MemoryBuffer(4, 0, piece);
    tile.output_buffer.SetSlice(piece);
    tile.output_buffer.byte_address = 64;
    halves.rows[r].push_back(tile);
  }
  // The whole tensor needs 3 pixels of 8 bytes, 24 in all, since 6 channels round up to two words.
  // Buffers of 4, 7 and 8 channels hold 12, 21 and 24 bytes, so only the last is enough. It comes
  // last on purpose of the code below, which reuses the tiles with that buffer still in place.
  for (const auto& [z, holds] :
       {std::pair{4, false}, std::pair{7, false}, std::pair{8, true}}) {
    // Three pixels of `z` bytes each; the whole tensor takes two words a
    // pixel.
    for (std::vector<TileInfo>& row : halves.rows) {
      row[0].input_buffers = {
          model::MemoryBuffer(4, 0, Box({0, 2}, {0, 0}, {0, z - 1}))};
      row[0].input_buffers[0].byte_address = 128;
    }
    EXPECT_EQ(InputBuffersHoldTheirRows(in, EmbeddedChip(), WordBytes, halves),
              holds)
        << z;
  }
  // The copies into place write whole words: the output's channels are
  // laid out padded to 8.
  model::Region padded = in.output_region();
  // Channels 6 and 7 are marked as padding, which lets row 1's piece, valid in 4 to 5, be written
  // as the full word 4 to 7.
  padded.z.segments = {{false, 0, 5}, {true, 6, 7}};
  in.set_output_region(padded);
  const auto graph =
      BuildInputRedistribution(in, EmbeddedChip(), WordBytes, halves);
  std::vector<std::string> placed;
  for (const auto& object : graph->objects()) {
    // Address 64 selects the final copies; the input buffers are narrow memory too but lie at 128.
    if (object->location.memory_type == kNarrowMemoryType &&
        object->location.address == 64) {
      placed.push_back(
          model::IntervalToString(model::RangeHullInterval(object->region.z)));
    }
  }
  EXPECT_EQ(placed, (std::vector<std::string>{"[0:3]", "[4:7]"}));
}

TEST(InputGraphsTest, InfeedStagesUnalignedTilesAndChecksTheChain) {
  const auto model = korvex::testing::ModelMaker().Input("in", 1, 1, 8).Build();
  const Layer& layer = model->LayerByName("in");
  // A single tile holding the whole tensor is the plain case: the data goes from the ring straight
  // to the output, with no narrow staging object.
  LayerTileInfo whole;
  whole.rows.resize(1);
  whole.rows[0].push_back(TwoByTwo().rows[0][0]);
  auto graph =
      BuildInfeedRedistribution(layer, EmbeddedChip(), WordBytes, whole);
  EXPECT_EQ(ObjectMemoryTypes(*graph),
            (std::vector<int32_t>{kHostInputMemory, kHostInputMemory + 3,
                                  kMeshRingMemory, kNarrowMemoryType}));
  // 66 is not a multiple of the 4-byte word, so a fifth object, the staging copy, joins the four
  // above.
  whole.rows[0][0].output_buffer.byte_address = 66;
  graph = BuildInfeedRedistribution(layer, EmbeddedChip(), WordBytes, whole);
  EXPECT_EQ(ObjectMemoryTypes(*graph).size(), 5);
  // Six channels are no whole ring words: staged as well.
  const auto six = korvex::testing::ModelMaker().Input("in", 1, 1, 6).Build();
  LayerTileInfo narrow = whole;
  TileInfo& tile = narrow.rows[0][0];
  tile.output_buffer = model::MemoryBuffer(4, 0, Box({0, 0}, {0, 0}, {0, 5}));
  tile.output_buffer.SetSlice(Box({0, 0}, {0, 0}, {0, 5}));
  // The copied tile still has address 66. Setting it back to 64 leaves the six channels as the
  // only reason for staging.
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
