/*
 * Checks the row arithmetic of caching ranges on small hand-built ranges, then on a compiled
 * convolution. The early tests carve single ranges and spread blocks over a heap, looking at both
 * the carved regions and what stays free. The last ones cover the printed form, the alignment
 * under the mesh flag and the rows a real compilation leaves over.
 */
#include "backend/caching_ranges.h"

#include <memory>
#include <utility>
#include <vector>

#include "backend/model_compilation.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"

namespace korvex::backend {
namespace {

using ::korvex::isa::testing::FirstGenerationChip;
using ::testing::ExitedWithCode;

// Both row bounds are inclusive, so first 0 and last 11 make a range of 12 rows.
FreeRange Range(int32_t row, int32_t column, int32_t first, int32_t last,
                int32_t alignment = 1) {
  FreeRange range;
  range.range.tile = {row, column};
  range.range.rows = {first, last};
  range.alignment = alignment;
  return range;
}

TEST(CarveRowsTest, DropsTheRowsLostToAlignment) {
  FreeRange range = Range(0, 0, 0, 15, 4);
  // Rows 0 to 2 are taken and row 3 is lost, because the rest has to start at a multiple of 4.
  const TileCachingRegion carved = CarveRows(range, 3);
  EXPECT_EQ(carved.rows, (model::Interval{0, 2}));
  EXPECT_FALSE(carved.in_place);
  EXPECT_EQ(range.range.rows, (model::Interval{4, 15}));

  // Taking 14 rows leaves only 14 and 15, and the next multiple of 4 is 16. That is last + 1, so
  // the range counts as empty.
  FreeRange whole = Range(0, 0, 0, 15, 4);
  CarveRows(whole, 14);
  EXPECT_EQ(whole.range.rows.first, 16);
  EXPECT_EQ(whole.size(), 0);
}

TEST(CarveRowsDeathTest, MoreRowsThanTheRangeHoldsIsFatal) {
  FreeRange range = Range(0, 0, 0, 3);
  // The range holds 4 rows. The failed check ends the process, so the call has to run in an exit
  // test.
  EXPECT_EXIT(CarveRows(range, 5), ExitedWithCode(1), "");
}

// Blocks of 5 rows: 3 fit ranges of 12, 7 and 4 rows (two from the first,
// one from the second); they do not fit 9, 9 and 4, which stay as they were.
TEST(FreeRangeHeapTest, BlocksSpreadOverTheLargestRanges) {
  FreeRangeHeap heap;
  heap.Push(Range(0, 0, 0, 11));
  heap.Push(Range(0, 1, 0, 6));
  heap.Push(Range(0, 2, 0, 3));
  std::vector<TileCachingRegion> regions;
  int32_t allocated = 0;
  // 12 / 5 = 2 blocks come from column 0 and 7 / 5 = 1 from column 1, so the 4-row range is never
  // carved. Each piece is one region however many blocks it holds, hence two regions for three
  // blocks.
  ASSERT_TRUE(heap.AllocateBlocks(5, 3, regions, allocated));
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].tile.column, 0);
  EXPECT_EQ(regions[0].rows, (model::Interval{0, 9}));
  EXPECT_EQ(regions[1].tile.column, 1);
  EXPECT_EQ(regions[1].rows, (model::Interval{0, 4}));
  EXPECT_EQ(allocated, 15);

  FreeRangeHeap tight;
  tight.Push(Range(0, 0, 0, 8));
  tight.Push(Range(0, 1, 0, 8));
  tight.Push(Range(0, 2, 0, 3));
  const std::vector<FreeRange> before = tight.ranges();
  regions.clear();
  allocated = 0;
  // 9 / 5 + 9 / 5 + 4 / 5 = 1 + 1 + 0 = 2 blocks, one short, although the 22 free rows exceed the
  // 15 needed: a block cannot span tiles.
  EXPECT_FALSE(tight.CanFitBlocks(5, 3));
  EXPECT_FALSE(tight.AllocateBlocks(5, 3, regions, allocated));
  EXPECT_TRUE(regions.empty());
  EXPECT_EQ(allocated, 0);
  ASSERT_EQ(tight.ranges().size(), before.size());
  // The search pops all three ranges before it gives up, so this shows that they were put back.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(tight.ranges()[i].range.rows, before[i].range.rows);
    EXPECT_EQ(tight.ranges()[i].range.tile.column, before[i].range.tile.column);
  }
}

TEST(FreeRangeHeapTest, ResetGivesEveryTileTheAlignedRange) {
  FreeRangeHeap heap;
  heap.Reset(4, 4, {0, 0}, 0, 1);
  ASSERT_EQ(heap.size(), 16u);
  for (const FreeRange& range : heap.ranges()) EXPECT_EQ(range.size(), 1);
  // Sixteen rows are free in total, but no tile has two of them.
  EXPECT_FALSE(heap.CanFitBlocks(2, 1));

  // An empty range (disjoint models' rows) leaves every tile empty.
  heap.Reset(2, 2, {9, 4}, 1, 1);
  for (const FreeRange& range : heap.ranges()) EXPECT_EQ(range.size(), 0);
  // Rows 1 to 3 lie before the first multiple of 4 and are dropped.
  heap.Reset(1, 1, {1, 15}, 0, 4);
  EXPECT_EQ(heap.Largest().range.rows, (model::Interval{4, 15}));
}

TEST(FreeRangeToStringTest, KindAndInPlaceUse) {
  FreeRange range = Range(1, 2, 8, 15);
  range.range.dynamic = 1;
  range.range.in_place = true;
  EXPECT_EQ(FreeRangeToString(range),
            "Tile[1][2]: address_range: [8, 15], rows: 8 (dynamic) "
            "(in_place_use)");
  range.range.dynamic = 0;
  range.range.in_place = false;
  // The space after the kind is printed even when no in-place mark follows it.
  EXPECT_EQ(FreeRangeToString(range),
            "Tile[1][2]: address_range: [8, 15], rows: 8 (static) ");
}

TEST(CachingRowAlignmentTest, NarrowRowsOfOneParameterRowUnderTheMesh) {
  ChipConfig config = FirstGenerationChip();
  // Without the mesh flag the result is 1 and the row widths are not looked at.
  EXPECT_EQ(CachingRowAlignment(config), 1);
  config.mutable_interconnect()->set_mesh_enabled(true);
  // The data width has to equal the chip's parameter row width, or the call is fatal. The result
  // is 512 / 8 / 16 = 4 narrow rows.
  config.mutable_interconnect()->set_data_width_bits(512);
  config.mutable_tile_config()->set_narrow_memory_row_bytes(16);
  EXPECT_EQ(CachingRowAlignment(config), 4);
}

// A compiled convolution leaves its wide memory's free rows for caching,
// or, under the mesh, the narrow rows above its narrow allocation.
TEST(CachingRowRangeTest, WideFreeRowsOrNarrowRowsAboveTheAllocation) {
  const std::unique_ptr<LayerGraph> model = tiles::testing::BuildGraph(
      {tiles::testing::InputLayer("in", 16, 16, 8),
       tiles::testing::ConvolutionLayer("conv", "in", 16),
       tiles::testing::OutputLayer("out", "conv", 16, 16, 16)});
  const CompilerOptions options;
  for (const bool mesh : {false, true}) {
    SCOPED_TRACE(mesh ? "mesh" : "first generation");
    // A new configuration for each pass keeps the mesh flag from carrying over.
    ChipConfig config = FirstGenerationChip();
    config.mutable_interconnect()->set_mesh_enabled(mesh);
    absl::StatusOr<std::unique_ptr<ModelCompilation>> compilation =
        ModelCompilation::Create(config, options, model.get());
    ASSERT_TRUE(compilation.ok()) << compilation.status();
    const tiles::TensorGraphCompiler& compiler =
        *(*compilation)->tensor_graph_compiler();
    const absl::StatusOr<model::Interval> range =
        CachingRowRange(config, compiler);
    ASSERT_TRUE(range.ok()) << range.status();
    if (mesh) {
      // 196608 narrow bytes in rows of 4: rows 0 to 49151, the allocation's
      // rows at the bottom.
      EXPECT_GT(compiler.narrow_rows_used(), 0);
      EXPECT_EQ(*range, (model::Interval{compiler.narrow_rows_used(), 49151}));
    } else {
      // Both bounds count, so 2062 wide rows are free. The compiler returns them as a pair, which
      // CachingRowRange turns into an interval.
      EXPECT_EQ(*range, (model::Interval{0, 2061}));
      EXPECT_EQ(compiler.wide_free_rows(), (std::pair{0, 2061}));
    }
  }
}

}  // namespace
}  // namespace korvex::backend
