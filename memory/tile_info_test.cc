/*
 * Checks the tile records, the per-layer grid built from them and the narrow pool helper on small
 * hand-made inputs. The small builders at the top make layouts and buffers whose intervals are
 * [0:0] unless a test names them, so a changed value in an expectation points at the interval
 * under test. Expected strings are put together with the same model printers that the dumps are
 * compared against, which leaves cell padding, separators and order as what is tested. Fatal paths
 * run as death tests: the statement runs in a child process that has to exit with code 1, so the
 * state in the parent is untouched.
 */
#include "memory/tile_info.h"

#include "gtest/gtest.h"
#include "memory/memory_buffer_pool.h"

namespace korvex {
namespace {

using model::Interval;
using model::kEmptyInterval;
using model::MemoryBuffer;
using model::TensorBox;
using model::TensorLayout;

// Intervals go into the box in the order z, x, y, batch, thread; a test that needs another y or
// thread has to set it on the result.
TensorLayout Layout(Interval z, Interval batch = {0, 0}, Interval x = {0, 0}) {
  TensorLayout layout;
  layout.box = TensorBox{z, x, {0, 0}, batch, {0, 0}};
  return layout;
}

// Slice and allocation start out equal, so an expectation that finds them different proves that
// the code under test touched just one of them.
MemoryBuffer Placed(const TensorLayout& allocated, int32_t address = 0) {
  MemoryBuffer buffer(4, 0, allocated);
  buffer.byte_address = address;
  buffer.SetSlice(allocated);
  return buffer;
}

// A complete parameter layout: every interval [0:0] but the given buffer
// interval.
model::ParameterTensorLayout CompleteLayout(Interval buffers = {0, 0}) {
  // The dump skips a buffer whose layout is incomplete, so tests that want a printed wide buffer
  // start here, and those that want a skipped one empty a single interval afterwards. Passing {0,
  // 1} as buffers makes the layout two rows long.
  model::ParameterTensorLayout layout;
  layout.tensor.box = TensorBox{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  layout.tensor.row.z_in_per_cell = {0, 0};
  layout.tensor.row.z_out = {0, 0};
  layout.tensor.row.cells_per_z_out = 1;
  layout.memory = model::ParameterMemoryLayout{{0, 0}, {0, 0}, {0, 0},
                                               {0, 0}, {0, 0}, buffers};
  return layout;
}

// Batches start as [0:3] throughout and batch 1 is picked, so a correct result is [1:1], which
// differs both from the start value and from the [0:0] default.
TEST(TileInfoTest, NarrowToBatchNarrowsBuffersSlicesAndBroadcastScratch) {
  TileInfo tile;
  tile.input_buffers.push_back(Placed(Layout({0, 7}, {0, 3})));
  tile.output_buffer = Placed(Layout({0, 7}, {0, 3}), 64);
  tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
      Layout({0, 7}, {0, 3}).box;
  tile.narrow_buffers.insert_or_assign(
      NarrowMemoryBufferKind::kVectorBroadcastScratch,
      Placed(Layout({0, 3}, {0, 3})));
  tile.narrow_buffers.insert_or_assign(NarrowMemoryBufferKind::kOneHot,
                                       Placed(Layout({0, 3}, {0, 3})));

  tile.NarrowToBatch(1);
  const Interval one{1, 1};
  EXPECT_EQ(tile.input_buffers[0].allocated().box.batch, one);
  EXPECT_EQ(tile.input_buffers[0].slice().box.batch, one);
  EXPECT_EQ(tile.output_buffer.allocated().box.batch, one);
  // Narrowing must rewrite the layouts in place: a buffer rebuilt from its new layout would lose
  // the address given before.
  EXPECT_EQ(*tile.output_buffer.byte_address, 64);
  EXPECT_EQ(tile.slices[NarrowMemorySliceKind::kUnionOutputSlice].batch, one);
  EXPECT_EQ(
      tile.narrow_buffers.at(NarrowMemoryBufferKind::kVectorBroadcastScratch)
          .slice()
          .box.batch,
      one);
  // The one-hot buffer is the control: of the narrow buffers, the broadcast scratch alone follows
  // the batch, and this one has to keep its full [0:3].
  EXPECT_EQ(tile.narrow_buffers.at(NarrowMemoryBufferKind::kOneHot)
                .allocated()
                .box.batch,
            (Interval{0, 3}));
}

// Three different depths, 16, 8 and 6, tell the candidates apart. They are added from the lowest
// priority to the highest, so each step shows that the newcomer wins over what was there.
TEST(TileInfoTest, EffectiveOutputPrefersNoPaddingThenMergeBuffer) {
  TileInfo tile;
  tile.output_buffer = Placed(Layout({0, 15}));
  EXPECT_EQ(tile.EffectiveOutputSlice().z, (Interval{0, 15}));
  tile.narrow_buffers.insert_or_assign(
      NarrowMemoryBufferKind::kMergeOutputBuffer, Placed(Layout({0, 7}), 128));
  EXPECT_EQ(tile.EffectiveOutputSlice().z, (Interval{0, 7}));
  EXPECT_EQ(*tile.EffectiveOutputBuffer().byte_address, 128);
  tile.slices[NarrowMemorySliceKind::kOutputNoPaddingSlice] =
      Layout({0, 5}).box;
  EXPECT_EQ(tile.EffectiveOutputSlice().z, (Interval{0, 5}));
  const MemoryBuffer effective = tile.EffectiveOutputBuffer();
  // Address and slice come from different places here: 128 is the merge buffer's address, while
  // [0:5] is the no-padding slice laid over it.
  EXPECT_EQ(*effective.byte_address, 128);
  EXPECT_EQ(effective.slice().box.z, (Interval{0, 5}));
}

// The source sits at (3, 2) and the target at (0, 1), so a copy that took the position along would
// show in both coordinates.
TEST(TileInfoTest, CopyKeepsThePositionAndClearKeepsTheOutput) {
  TileInfo source;
  source.y = 3;
  source.x = 2;
  source.output_buffer = Placed(Layout({0, 1}));
  source.input_buffers.push_back(Placed(Layout({0, 1})));
  TileInfo tile;
  tile.y = 0;
  tile.x = 1;
  tile.CopyBuffersFrom(source);
  EXPECT_EQ(tile.y, 0);
  EXPECT_EQ(tile.x, 1);
  EXPECT_EQ(tile.input_buffers.size(), 1u);
  tile.ClearBuffers();
  EXPECT_TRUE(tile.input_buffers.empty());
  // Clearing drops inputs but has to leave the output buffer, here the one just copied from the
  // source.
  EXPECT_EQ(tile.output_buffer.allocated().box.z, (Interval{0, 1}));
}

TEST(LayerTileInfoTest, ContiguousSplitCases) {
  auto grid = [](std::vector<Interval> zs) {
    LayerTileInfo info;
    info.rows.emplace_back();
    for (const Interval& z : zs) {
      TileInfo tile;
      // Setting the slice alone leaves the allocation empty, so the cases below depend on the
      // slices and not on what is allocated.
      tile.output_buffer.mutable_slice() = Layout(z);
      info.rows[0].push_back(tile);
    }
    return info;
  };
  // The empty tile between [0:3] and [4:9] does not break the run, because the next range is
  // compared with the last non-empty one.
  EXPECT_TRUE(grid({{0, 3}, kEmptyInterval, {4, 9}}).IsContiguousSplit());
  // The failing cases are, in turn: a single tile, a run that starts at 4 instead of 0, an overlap
  // at z = 4, and a gap at z = 4.
  EXPECT_FALSE(grid({{0, 3}}).IsContiguousSplit());
  EXPECT_FALSE(grid({{4, 7}, {8, 9}}).IsContiguousSplit());
  EXPECT_FALSE(grid({{0, 4}, {4, 9}}).IsContiguousSplit());
  EXPECT_FALSE(grid({{0, 3}, {5, 9}}).IsContiguousSplit());
}

TEST(LayerTileInfoTest, TablesPadCellsAndMarkMissingInputs) {
  LayerTileInfo info;
  info.rows.resize(1);
  TileInfo with_input;
  with_input.input_buffers.push_back(Placed(Layout({0, 7})));
  with_input.output_buffer = Placed(Layout({0, 7}));
  TileInfo without_input;
  info.rows[0] = {with_input, without_input};

  const std::string table = InputDistributionTable(info, 0);
  const std::string first_cell =
      model::RegionToString(model::TensorBoxToRegion(Layout({0, 7}).box));
  // Cutting first and padding after gives exactly 30 characters whether the region's text is
  // longer or shorter than the cell.
  std::string expected_first = first_cell.substr(0, 30);
  expected_first.resize(30, ' ');
  std::string na = "N/A";
  na.resize(30, ' ');
  // Cells are joined by one space. The first newline ends the row and the second ends the table,
  // which is why a grid without rows still prints one newline.
  EXPECT_EQ(table, "y = 0: " + expected_first + " " + na + "\n\n");
  EXPECT_EQ(OutputDistributionTable(LayerTileInfo()), "\n");
}

TEST(LayerTileInfoDeathTest, NegativeInputIndexIsFatal) {
  // The grid is empty on purpose: the index has to be rejected before any tile is visited.
  EXPECT_EXIT(InputDistributionTable(LayerTileInfo(), -1),
              ::testing::ExitedWithCode(1), "^Internal error");
}

TEST(LayerTileInfoTest, WideBufferRangesAreByteIntervals) {
  LayerTileInfo info;
  info.rows.resize(1);
  TileInfo tile;
  model::TensorMemoryBuffer buffer(256, 0, 4, CompleteLayout({0, 1}));
  buffer.SetStartRow(3);
  tile.wide_buffers[WideMemoryBufferKind::kOneHot].push_back(buffer);
  info.rows[0].push_back(tile);
  const auto grid =
      WideBufferRangesFromTileInfo(info, WideMemoryBufferKind::kOneHot);
  // Start row 3 is byte 12 in 4-byte lines; 2 rows of 256 bytes.
  EXPECT_EQ(grid.At(0, 0).first, 3 * 256);
  // The end is inclusive: two rows of 256 bytes from byte 768 on end at byte 1279, not 1280.
  EXPECT_EQ(grid.At(0, 0).last, 3 * 256 + 2 * 256 - 1);
}

// A 2 x 2 grid whose tile (1, 1) holds no output; every tile's one-hot
// table lies at 1024 + 64 x (its column).
LayerTileInfo OneHotGrid() {
  LayerTileInfo info;
  info.rows.resize(2);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 2; ++x) {
      TileInfo& tile = info.rows[y].emplace_back();
      tile.y = y;
      tile.x = x;
      tile.output_buffer = Placed(Layout({8 * x, 8 * x + 7}));
      // Only the slice is emptied. The tile keeps its allocation and its one-hot table, so it
      // still has an address to report.
      if (y == 1 && x == 1) tile.output_buffer.SetSlice(TensorLayout());
      model::TensorMemoryBuffer table(256, 0, 4, CompleteLayout());
      table.byte_address = 1024 + 64 * x;
      tile.wide_buffers[WideMemoryBufferKind::kOneHot].push_back(table);
    }
  }
  return info;
}

TEST(LayerTileInfoTest, DistributionKeepsSlicesAndTheKindsAddresses) {
  const model::TensorDistribution d =
      DistributionFromTileInfo(OneHotGrid(), WideMemoryBufferKind::kOneHot);
  EXPECT_EQ(d.pieces.Positions().size(), 4u);
  // Values run row by row, so the column addresses 1024 and 1088 appear twice. The last one
  // belongs to the tile without output: its offset is kept although it has no piece.
  EXPECT_EQ(d.memory_offsets.values(),
            (std::vector<int32_t>{1024, 1088, 1024, 1088}));
  ASSERT_EQ(d.pieces.At(0, 1).size(), 1u);
  EXPECT_EQ(
      model::RegionToString(d.pieces.At(0, 1)[0]),
      model::RegionToString(model::TensorBoxToRegion(Layout({8, 15}).box)));
  EXPECT_TRUE(d.pieces.At(1, 1).empty());
  // One tile group of one row and two columns keeps the first row.
  const model::TileGrid<int32_t> group = d.memory_offsets.Restrict(
      model::Region2DFromIntervals(Interval{0, 0}, Interval{0, 1}));
  EXPECT_EQ(group.values(), (std::vector<int32_t>{1024, 1088}));
}

TEST(LayerTileInfoDeathTest, DistributionOfAMissingKindIsFatal) {
  EXPECT_EXIT(
      DistributionFromTileInfo(OneHotGrid(), WideMemoryBufferKind::kVector),
      ::testing::ExitedWithCode(1), "lacks the buffer kind");
}

TEST(TileBufferDumpLineTest, InputsOutputAndSkippedWideBuffers) {
  TileInfo tile;
  tile.y = 0;
  tile.x = 1;
  tile.input_buffers = {Placed(Layout({0, 1})), Placed(Layout({0, 3}))};
  tile.output_buffer = Placed(Layout({0, 7}));
  const std::string plain = TileBufferDumpLine(tile);
  // The text ends in ", " even when nothing follows the output buffer, and later entries bring
  // their own leading ", ", so the longer line below holds two separators in a row.
  EXPECT_EQ(plain, "Tile[0][1]: input_buffer[0]: " +
                       model::MemoryBufferToString(tile.input_buffers[0]) +
                       ", input_buffer[1]: " +
                       model::MemoryBufferToString(tile.input_buffers[1]) +
                       ", output_buffer: " +
                       model::MemoryBufferToString(tile.output_buffer) + ", ");

  model::ParameterTensorLayout incomplete = CompleteLayout();
  // One empty interval is enough to make the layout incomplete and the buffer skipped.
  incomplete.memory.y = kEmptyInterval;
  model::TensorMemoryBuffer skipped(256, 0, 4, incomplete);
  skipped.SetStartRow(0);
  model::TensorMemoryBuffer shown(256, 0, 4, CompleteLayout());
  shown.SetStartRow(2);
  tile.wide_buffers[WideMemoryBufferKind::kParameter] = {skipped, shown};
  tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] = Layout({0, 7}).box;
  const std::string line = TileBufferDumpLine(tile);
  // The index in "parameter[1]" is the position in the tile's list, so a skipped buffer still uses
  // up its number. Slices are printed before wide buffers.
  EXPECT_EQ(line,
            plain + ", union_output_slice: " +
                model::TensorBoxToString(Layout({0, 7}).box) +
                ", parameter[1]: " + model::ParameterLayoutToString(shown));
}

TEST(MemoryBufferPoolTest, AddBufferBuildsFromThePoolWidths) {
  MemoryBufferPool pool;
  pool.byte_row_width = 256;
  pool.address_row_width = 4;
  pool.tile_rows = 2;
  pool.tile_columns = 2;
  pool.entries["w"].tiles.assign(
      4,
      {model::TensorMemoryBuffer(256, 0, 4, model::ParameterTensorLayout())});
  // Row 1, column 0 of a grid two columns wide is flat index 1 x 2 + 0 = 2. The seeded buffers
  // have element kind 0, so the two-byte elements expected below show that the buffer was rebuilt
  // with kind 1.
  pool.AddBuffer("w", 1, 0, CompleteLayout(), 1, 0);
  const model::TensorMemoryBuffer& placed = pool.entries["w"].tiles[2][0];
  EXPECT_EQ(placed.row_width, 256);
  EXPECT_EQ(placed.line_bytes, 4);
  EXPECT_EQ(placed.element_bytes, 2);
  EXPECT_EQ(placed.lines_per_row, 64);
}

TEST(MemoryBufferPoolDeathTest, TileAndNameAreChecked) {
  MemoryBufferPool pool;
  pool.tile_rows = 2;
  pool.tile_columns = 2;
  // Row 2 is outside a grid of two rows. The next check uses a valid tile, so there the missing
  // entry "w" is what has to be fatal.
  EXPECT_EXIT(pool.AddBuffer("w", 2, 0, CompleteLayout(), 0, 0),
              ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(pool.AddBuffer("w", 0, 0, CompleteLayout(), 0, 0),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex
