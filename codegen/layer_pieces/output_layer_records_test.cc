/*
 * Checks the records of outputs on small hand-made tile grids, where each expected offset can be
 * worked out by hand. The helpers give every tile a box and a slice, the functions under test turn
 * those boxes into tile maps and slices, and the tests read them back through Layout. Most grids
 * are 2 x 2 tiles over 4 rows, 2 columns and 3 elements of z, so a tile holds 6 elements. Broken
 * preconditions are tested as process exits with code 1.
 */
#include "codegen/layer_pieces/output_layer_records.h"

#include <memory>
#include <vector>

#include "codegen/layer_pieces/testing/output_layers.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using codegen::testing::Output;
using codegen::testing::Shard;
using executable::ExecutableLayerRecord;
using executable::OutputLayoutRecord;
using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;
using ::testing::ElementsAre;
using tiles::testing::Box;

// Not a whole piece, so a test using these kinds sees slices only when the output itself or the
// options call for them.
const OutputLayoutKinds kPlain{1, 2, 1, false};

// Four tile groups of 2 x 2 tiles.
Parallelism TwoByTwo() {
  // The chip's grid is divided by these counts, so two column groups and two row groups leave 2
  // tiles each way. Tile row 1 of a group therefore starts at id 2, and a second group at id 4.
  ParallelismOptions options;
  options.set_column_groups(2);
  options.set_row_groups(2);
  return Parallelism(isa::testing::FirstGenerationChip(), options);
}

// Tile (r, c) of a 2 x 2 grid holds rows 2r and 2r + 1 and column c of an
// output of 1 x 4 x 2 x `z`.
LayerTileInfo RowsAndColumns(int32_t z) {
  return testing::TileGrid(2, 2, [&](TileInfo& tile) {
    // Box takes its ranges in the order z, x, y, batch with both ends included, so tile (1, 0)
    // holds z 0 to z - 1, column 0 and rows 2-3.
    const model::TensorLayout box =
        Box({0, z - 1}, {tile.x, tile.x}, {2 * tile.y, 2 * tile.y + 1});
    tile.output_buffer = model::MemoryBuffer(4, 0, box);
    // The records read the box of the buffer's slice, so the slice has to be set along with the
    // buffer.
    tile.output_buffer.SetSlice(box);
  });
}

// std::get throws when the record holds another kind of layout, so this suits records from the
// Compute functions and not a bare MakeOutputLayerRecord.
const OutputLayoutRecord& Layout(const ExecutableLayerRecord& record) {
  return std::get<OutputLayoutRecord>(record.layout);
}

TEST(OutputLayerRecordsTest, TileMapOfATwoByTwoGrid) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = GraphOf({MakeInputLayer("in", 4, 2, 3), Output("in", 4, 2, 3)});
  // The last argument aligns the tile offsets to 4 bytes, which makes the padding between tiles
  // visible in the expected offsets.
  const ExecutableLayerRecord record = ComputeOutputSliceLayout(
      chip, graph->LayerByName("out"), RowsAndColumns(3), TwoByTwo(), 1,
      CompilerOptions(), kPlain, 4);
  const executable::TileMapsRecord& map = Layout(record).tile_maps;
  // Rows 2 and 3 lie in tile row 1, whose first tile is 1 * 2 = 2 in a group 2 tiles wide; their
  // local rows start again at 0.
  EXPECT_THAT(map.y_to_tile_base, ElementsAre(0, 0, 2, 2));
  EXPECT_THAT(map.y_to_local_row, ElementsAre(0, 1, 0, 1));
  EXPECT_THAT(map.x_to_tile_column, ElementsAre(0, 1));
  // Both offsets are 0 because each tile holds a single column and counts from its own first one.
  // The row size is 1 column times 3 elements.
  EXPECT_THAT(map.x_offsets, ElementsAre(0, 0));
  EXPECT_THAT(map.x_row_sizes, ElementsAre(3, 3));
  // Six elements a tile, each rounded up to 4.
  EXPECT_THAT(map.tile_offsets, ElementsAre(0, 8, 16, 24));
  // One batch, several rows, no request: no slices.
  EXPECT_FALSE(Layout(record).slices.has_value());
  // The shape is left out together with the slices, as neither the options nor the output's
  // dimensions ask for slicing.
  EXPECT_FALSE(record.shape.has_value());
  EXPECT_EQ(record.name, "out");
  EXPECT_EQ(record.y_dim, 4);
  EXPECT_EQ(record.x_dim, 2);
  EXPECT_EQ(record.z_dim, 3);
  // An output without its layout kinds is a broken contract.
  EXPECT_EXIT(ComputeOutputSliceLayout(chip, graph->LayerByName("out"),
                                       RowsAndColumns(3), TwoByTwo(), 1,
                                       CompilerOptions(), std::nullopt, 4),
              ::testing::ExitedWithCode(1), "");
}

TEST(OutputLayerRecordsTest, RequestedSlicesSizeTheRecord) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = GraphOf({MakeInputLayer("in", 4, 2, 3), Output("in", 4, 2, 3)});
  CompilerOptions sliced;
  sliced.set_force_slice_flag(true);
  // The count of 2 should reach the record unchanged as its iterations. An alignment of 1 leaves
  // the tile offsets without padding.
  const ExecutableLayerRecord record = ComputeOutputSliceLayout(
      chip, graph->LayerByName("out"), RowsAndColumns(3), TwoByTwo(), 2, sliced,
      kPlain, 1);
  ASSERT_TRUE(Layout(record).slices.has_value());
  // Pieces of two columns do not follow one another in the dense output.
  EXPECT_EQ(Layout(record).slices->layouts.size(), 4u);
  // Each piece is 2 rows by 1 column by 3 elements of one byte, so the pieces start 6 bytes apart
  // and the four add up to 24.
  EXPECT_THAT(Layout(record).slices->byte_offsets, ElementsAre(0, 6, 12, 18));
  EXPECT_EQ(record.size_bytes, 24);
  EXPECT_EQ(record.iterations, 2);
  ASSERT_TRUE(record.shape.has_value());
  // Index 1 of the shape is y, and its end is the last row itself: 4 rows end at 3.
  EXPECT_EQ((*record.shape)[1].end(), 3);

  // A whole piece with its decision: one slice of the output.
  const ExecutableLayerRecord single = ComputeOutputSliceLayout(
      chip, graph->LayerByName("out"), RowsAndColumns(3), TwoByTwo(), 1,
      CompilerOptions(), OutputLayoutKinds{2, 2, 2, true}, 1);
  ASSERT_EQ(Layout(single).slices->layouts.size(), 1u);
  // The same 4 * 2 * 3 = 24 bytes as the four pieces above, now in one slice and without the
  // request for slices.
  EXPECT_EQ(single.size_bytes, 24);
}

// Tiles (0, 0) and (0, 1) hold z 0-7 and 8-9 of a 1 x 1 x 10 output.
LayerTileInfo SplitAlongZ() {
  return testing::TileGrid(1, 2, [](TileInfo& tile) {
    // The split is uneven on purpose: 8 elements fill an alignment of 8 exactly, while the last 2
    // fall short of it and need padding.
    const model::TensorLayout box = tile.x == 0 ? Box({0, 7}) : Box({8, 9});
    tile.output_buffer = model::MemoryBuffer(4, 0, box);
    tile.output_buffer.SetSlice(box);
  });
}

// A whole piece aligned to 8 bytes: with its decision, one slice of the
// output (10 bytes, 16 aligned); without it, the merged pieces' slice
// plus the last holding tile's padding (its 2 bytes to 8).
TEST(OutputLayerRecordsTest, WholePiecesPadTheLastTileWithoutTheDecision) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph =
      GraphOf({MakeInputLayer("in", 1, 1, 10), Output("in", 1, 1, 10)});
  CompilerOptions aligned;
  // Slice sizes take their alignment from OutputAlignment, which is handed these options. The 8
  // passed to the call below only spaces the tile offsets.
  aligned.set_use_flexible_partitioner(true);
  for (const bool decision : {true, false}) {
    SCOPED_TRACE(decision);
    const ExecutableLayerRecord record = ComputeOutputSliceLayout(
        chip, graph->LayerByName("out"), SplitAlongZ(), TwoByTwo(), 1, aligned,
        OutputLayoutKinds{2, 2, 2, decision}, 8);
    ASSERT_TRUE(Layout(record).slices.has_value());
    ASSERT_EQ(Layout(record).slices->layouts.size(), 1u);
    // Ten bytes round up to 16 in both cases. Without the decision, the last tile's 2 bytes are
    // also padded to 8, which adds 6 and gives 22.
    EXPECT_EQ(record.size_bytes, decision ? 16 : 16 + 6);
  }
}

// Outputs of several batches are sliced without the request.
TEST(OutputLayerRecordsTest, SeveralBatchesAreSliced) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  model::LayerProto in = MakeInputLayer("in", 1, 1, 4);
  model::LayerProto out = Output("in", 1, 1, 4);
  // The layer helpers above make one batch, so the input's shape, its padded shape and the output
  // region are all refilled with 2 batches to keep the layers in agreement.
  for (model::RegionProto* region :
       {in.mutable_input()->mutable_shape(),
        in.mutable_input()->mutable_padded_shape(),
        out.mutable_output()->mutable_output_region()}) {
    korvex::testing::FillRegion(region, 2, 1, 1, 4);
  }
  auto graph = GraphOf({in, out});
  const LayerTileInfo tiles = testing::TileGrid(1, 2, [](TileInfo& tile) {
    // Tile x holds batch x, with the one row, one column and four elements of that batch.
    const model::TensorLayout box =
        Box({0, 3}, {0, 0}, {0, 0}, {tile.x, tile.x});
    tile.output_buffer = model::MemoryBuffer(4, 0, box);
    tile.output_buffer.SetSlice(box);
  });
  const ExecutableLayerRecord record =
      ComputeOutputSliceLayout(chip, graph->LayerByName("out"), tiles,
                               TwoByTwo(), 1, CompilerOptions(), kPlain, 4);
  // Neither the kinds nor the options ask for slices here, so the two batches alone must bring
  // both the slices and the shape.
  EXPECT_TRUE(Layout(record).slices.has_value());
  EXPECT_TRUE(record.shape.has_value());
}

// A single row of several columns is sliced when its tiles split it along
// z into runs that follow one another from 0, not when each tile holds
// columns of its own.
TEST(OutputLayerRecordsTest, ARowIsSlicedWhenItsSplitFollowsZ) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = GraphOf({MakeInputLayer("in", 1, 2, 4), Output("in", 1, 2, 4)});
  for (const bool along_z : {true, false}) {
    SCOPED_TRACE(along_z);
    const LayerTileInfo tiles =
        testing::TileGrid(1, 2, [along_z](TileInfo& tile) {
          // Along z, tile 0 holds elements 0-1 and tile 1 elements 2-3 of both columns. Otherwise
          // each tile holds one column with its full z.
          const model::TensorLayout box =
              along_z ? Box({2 * tile.x, 2 * tile.x + 1}, {0, 1})
                      : Box({0, 3}, {tile.x, tile.x});
          tile.output_buffer = model::MemoryBuffer(4, 0, box);
          tile.output_buffer.SetSlice(box);
        });
    // Confirms the premise first, so that a failure below points at the record and not at the
    // grid.
    ASSERT_EQ(tiles.IsContiguousSplit(), along_z);
    const ExecutableLayerRecord record =
        ComputeOutputSliceLayout(chip, graph->LayerByName("out"), tiles,
                                 TwoByTwo(), 1, CompilerOptions(), kPlain, 4);
    // With one batch, one row, two columns and no request, the contiguous split is the only
    // condition left that can turn slicing on.
    EXPECT_EQ(Layout(record).slices.has_value(), along_z);
  }
}

TEST(OutputLayerRecordsTest, TopKOutputsHoldTheirZ) {
  korvex::testing::LayerNet net;
  net.Add(MakeInputLayer("in", 1, 1, 10, 5));
  net.Add(MakeLayer("top", layer_kind::kTopK, {"in"}, 5));
  model::LayerProto out = Output("top", 1, 1, 3);
  out.mutable_output_type()->set_data_type(model::FLOAT32);
  net.Add(out);
  net.Link();
  net.SetShapeOfAll(1, 1, 1, 3);
  // Calls the basic step directly, as the size under test is settled before any layout is added
  // and needs no tiles.
  const ExecutableLayerRecord record = MakeOutputLayerRecord(
      isa::testing::FirstGenerationChip(), net["out"], 1, false);
  // Three FLOAT32 values take 12 bytes, which the record alignment rounds up to 16.
  EXPECT_EQ(record.size_bytes, 16);
}

// No tile grid is passed: each row and column is expected on tile 0, with offsets that follow from
// the output's dimensions alone.
TEST(OutputLayerRecordsTest, ScalarFedOutputsLieOnOneTile) {
  korvex::testing::LayerNet net;
  net.Add(MakeInputLayer("in", 1, 3, 2));
  net.Add(korvex::testing::MakeScalarOpLayer(
      "add", {"in"}, model::ScalarOpLayerParameters::ADD, 1));
  net.Add(Output("add", 1, 3, 2));
  net.Link();
  net.SetShapeOfAll(1, 1, 3, 2);
  const ExecutableLayerRecord record = ComputeScalarOutputSliceLayout(
      isa::testing::FirstGenerationChip(), net["out"], 1, CompilerOptions());
  const executable::TileMapsRecord& map = Layout(record).tile_maps;
  // Each column holds 2 elements of one byte, so columns start at 0, 2 and 4 in a row of 6 bytes.
  EXPECT_THAT(map.x_offsets, ElementsAre(0, 2, 4));
  EXPECT_THAT(map.x_row_sizes, ElementsAre(6, 6, 6));
  EXPECT_THAT(map.x_to_tile_column, ElementsAre(0, 0, 0));
  EXPECT_THAT(map.y_to_tile_base, ElementsAre(0));
  EXPECT_THAT(map.tile_offsets, ElementsAre(0));
  // Three columns are enough to bring slices here without a request; unlike an output written by
  // tiles, no contiguous split is needed.
  ASSERT_TRUE(Layout(record).slices.has_value());
  // The dimensions read batch, y, x, z. The strides follow from the inside out: 1 for z, 2 for a
  // column, 6 for a row, and 6 for a batch of one row.
  EXPECT_EQ(executable::TensorLayoutToString(Layout(record).slices->layouts[0]),
            "shape=[0:0][0:0][0:2][0:1],stride=6/6/2/1");
  // An input layer is not fed by a control or scalar layer, so the precondition fails. A failed
  // check ends the process, which is why the call runs in an exit test.
  EXPECT_EXIT(
      ComputeScalarOutputSliceLayout(isa::testing::FirstGenerationChip(),
                                     net["in"], 1, CompilerOptions()),
      ::testing::ExitedWithCode(1), "");
}

TEST(OutputLayerRecordsTest, LaterShardsCountTheirTilesFromTheirGroup) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph =
      GraphOf({MakeInputLayer("in", 4, 2, 3), Shard("s0", 0), Shard("s1", 4)});
  const LayerTileInfo tiles = RowsAndColumns(3);
  const ExecutableLayerRecord record =
      ComputeShardSliceLayouts(chip,
                               {{&graph->LayerByName("s0"), &tiles, kPlain},
                                {&graph->LayerByName("s1"), &tiles, kPlain}},
                               TwoByTwo(), 1, CompilerOptions(), 4);
  const executable::TileMapsRecord& map = Layout(record).tile_maps;
  // The second shard takes the ids of the next group, so its bases are the first shard's plus 2 *
  // 2 = 4.
  EXPECT_THAT(map.y_to_tile_base, ElementsAre(0, 0, 2, 2, 4, 4, 6, 6));
  // The second shard's tiles start after the first shard's 4 rows of 6.
  EXPECT_THAT(map.tile_offsets, ElementsAre(0, 8, 16, 24, 24, 32, 40, 48));
  // Name and height describe the output the shards make up: neither the shard layer's name s0 nor
  // its own 4 rows.
  EXPECT_EQ(record.name, "whole");
  EXPECT_EQ(record.y_dim, 8);

  // The first shard holds rows 0-3, so a second one starting at row 3 does not begin where the
  // rows before it end, and this is fatal.
  auto gap =
      GraphOf({MakeInputLayer("in", 4, 2, 3), Shard("s0", 0), Shard("s1", 3)});
  EXPECT_EXIT(
      ComputeShardSliceLayouts(chip,
                               {{&gap->LayerByName("s0"), &tiles, kPlain},
                                {&gap->LayerByName("s1"), &tiles, kPlain}},
                               TwoByTwo(), 1, CompilerOptions(), 4),
      ::testing::ExitedWithCode(1), "");
}

TEST(OutputLayerRecordsTest, WholeShardsMergeIntoOneSlice) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph =
      GraphOf({MakeInputLayer("in", 4, 2, 3), Shard("s0", 0), Shard("s1", 4)});
  const LayerTileInfo tiles = RowsAndColumns(3);
  // With every shard a whole piece, merging is tried, and slices are added although the options do
  // not request them.
  const OutputLayoutKinds whole{2, 2, 2, true};
  const ExecutableLayerRecord record =
      ComputeShardSliceLayouts(chip,
                               {{&graph->LayerByName("s0"), &tiles, whole},
                                {&graph->LayerByName("s1"), &tiles, whole}},
                               TwoByTwo(), 1, CompilerOptions(), 4);
  ASSERT_TRUE(Layout(record).slices.has_value());
  ASSERT_EQ(Layout(record).slices->layouts.size(), 1u);
  // Rows 0-3 and 4-7 become one range 0-7. A row is 2 columns of 3 elements, so its stride is 6,
  // and a batch of 8 rows is 48.
  EXPECT_EQ(executable::TensorLayoutToString(Layout(record).slices->layouts[0]),
            "shape=[0:0][0:7][0:1][0:2],stride=48/6/3/1");
}

// A tile row's first tile is counted in the group's width: 2 tiles a row in
// groups of 4 rows by 2 columns, 4 in groups of 2 rows by 4 columns.
TEST(OutputLayerRecordsTest, TileRowsStepByTheGroupsWidth) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = GraphOf({MakeInputLayer("in", 4, 2, 3), Output("in", 4, 2, 3)});
  // `bases` is the expected first tile of each of the 4 output rows, two rows to a tile row.
  struct Case {
    int32_t column_groups;
    int32_t row_groups;
    std::vector<int32_t> bases;
  };
  for (const Case& c :
       std::vector<Case>{{2, 1, {0, 0, 2, 2}}, {1, 2, {0, 0, 4, 4}}}) {
    ParallelismOptions options;
    options.set_column_groups(c.column_groups);
    options.set_row_groups(c.row_groups);
    // The tile grid stays 2 tiles wide in both cases; only the group changes. The id of tile row 1
    // must therefore follow the group's width, 2 or 4, and not the number of tiles in the grid's
    // row.
    const ExecutableLayerRecord record = ComputeOutputSliceLayout(
        chip, graph->LayerByName("out"), RowsAndColumns(3),
        Parallelism(chip, options), 1, CompilerOptions(), kPlain, 4);
    EXPECT_EQ(Layout(record).tile_maps.y_to_tile_base, c.bases)
        << c.column_groups << " x " << c.row_groups;
  }
}

// Shards sliced tile by tile lie below the shards before them: the second
// shard's first piece holds rows 4 and 5 of the whole output, after the
// first shard's bytes.
TEST(OutputLayerRecordsTest, LaterShardsSliceBelowTheEarlierOnes) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph =
      GraphOf({MakeInputLayer("in", 4, 2, 3), Shard("s0", 0), Shard("s1", 4)});
  const LayerTileInfo tiles = RowsAndColumns(3);
  CompilerOptions sliced;
  // The request is needed because plain kinds, one batch and several rows would otherwise give no
  // slices.
  sliced.set_force_slice_flag(true);
  const ExecutableLayerRecord record =
      ComputeShardSliceLayouts(chip,
                               {{&graph->LayerByName("s0"), &tiles, kPlain},
                                {&graph->LayerByName("s1"), &tiles, kPlain}},
                               TwoByTwo(), 1, sliced, 4);
  ASSERT_TRUE(Layout(record).slices.has_value());
  const executable::SliceLayoutsRecord& slices = *Layout(record).slices;
  // Four pieces for each shard, listed in shard order, so index 4 is the first piece of the second
  // shard.
  ASSERT_EQ(slices.layouts.size(), 8u);
  // The piece is one column wide, so its rows are 3 elements apart instead of the 6 of the whole
  // output, and its two rows make a batch stride of 6.
  EXPECT_EQ(executable::TensorLayoutToString(slices.layouts[4]),
            "shape=[0:0][4:5][0:0][0:2],stride=6/3/3/1");
  // The first shard's 4 rows of 6 one-byte elements come first, so the second shard's bytes begin
  // at 24.
  EXPECT_EQ(slices.byte_offsets[4], 24);
}

}  // namespace
}  // namespace korvex::codegen
