#include "codegen/layers/parameters/work_item_parameters.h"

#include <memory>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "executable/parameter_caching_info.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/model_maker.h"

namespace korvex::codegen {
namespace {

using model::Interval;
using model::MemoryBuffer;
using model::TensorLayout;
using model::TensorMemoryBuffer;
using testing::ContextFixture;

TensorLayout ZBox(Interval z) {
  TensorLayout layout;
  layout.box = model::TensorBox{z, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  return layout;
}

// A buffer whose slice is z (all of it when z is empty the slice is empty).
MemoryBuffer ZBuffer(Interval z) {
  MemoryBuffer buffer(32, 0, ZBox(z.empty() ? Interval{0, 0} : z));
  buffer.mutable_slice() = z.empty() ? TensorLayout() : ZBox(z);
  buffer.byte_address = 0;
  return buffer;
}

// z_in 16 in memory z_in 16, z_out 32 at 4 z_in per cell.
TensorMemoryBuffer Parameters(int32_t memory_z_in = 16) {
  model::ParameterTensorLayout layout;
  layout.tensor = ZBox({0, 15});
  layout.tensor.box.batch = {0, 31};
  layout.tensor.row = model::ParameterRowLayout{{0, 3}, {0, 7}, 1};
  layout.memory = model::ParameterMemoryLayout{
      {0, memory_z_in - 1}, {0, 0}, {0, 0}, {0, 31}, {0, 0}, {0, 0}};
  TensorMemoryBuffer buffer(32, 0, 4, layout);
  buffer.byte_address = 256;
  return buffer;
}

// A tile at (row, column) computing z [0, 31] in the given work items.
TileInfo Tile(int32_t row, int32_t column, std::vector<Interval> items) {
  TileInfo tile;
  tile.y = row;
  tile.x = column;
  tile.output_buffer = ZBuffer({0, 31});
  tile.input_buffers.push_back(ZBuffer({0, 15}));
  tile.wide_buffers[WideMemoryBufferKind::kParameter].push_back(Parameters());
  tile.input_regions.emplace();
  for (const Interval& z : items) {
    TileInputRegion item;
    item.buffer = ZBuffer(z);
    tile.input_regions->push_back(item);
  }
  return tile;
}

class WorkItemParametersTest : public ::testing::Test {
 protected:
  WorkItemParametersTest()
      : graph_(::korvex::testing::ModelMaker()
                   .Input("in", 1, 1, 16)
                   .FullyConnected("fc", "in", 32)
                   .Build()),
        f_(std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                            CompilerOptions(),
                                            graph_->layers())),
        cache_((*f_)->id_manager(), false) {}

  const Layer& fc() { return *graph_->FindLayer("fc"); }
  const Layer& in() { return *graph_->FindLayer("in"); }

  // The layer's rows on tile (0, 0) start at row 40, 3 rows per z-out
  // block of 8 output channels.
  void CacheAt40() {
    tiles::PackedParameterLayout layout;
    layout.z_out_block.z_out_elements = 8;
    f_->state().Record(fc()).parameter_layout = layout;
    executable::LayerCachingEntry entry;
    executable::TileCachingRegion region;
    region.rows = {40, 99};
    entry.tile_regions.push_back(region);
    entry.rows_per_z_out_block.assign((*f_)->grid_tile_count(), 3);
    ASSERT_TRUE(cache_.AddLayer(fc(), entry).ok());
    (*f_)->set_parameter_caching_info(&cache_);
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
  executable::ParameterCachingInfo cache_;
};

TEST_F(WorkItemParametersTest, ParameterBufferPerWorkItem) {
  // One item with data (beside an empty one): the tile's buffer, whatever
  // the index.
  const TileInfo single = Tile(0, 0, {{0, -1}, {0, 31}});
  EXPECT_EQ(NonEmptyWorkItemCount(single), 1);
  for (int32_t item : {0, 1}) {
    const TensorMemoryBuffer buffer =
        WorkItemParameterBuffer(fc(), single, item);
    EXPECT_EQ(buffer.layout.tensor.box.batch.last, 31);
    EXPECT_EQ(buffer.byte_address, 256);
  }
  // Two: each item's z range becomes its z_out.
  const TileInfo two = Tile(0, 0, {{0, 15}, {0, -1}, {16, 31}});
  EXPECT_EQ(NonEmptyWorkItemCount(two), 2);
  const TensorMemoryBuffer second = WorkItemParameterBuffer(fc(), two, 2);
  EXPECT_EQ(second.layout.tensor.box.batch.first, 16);
  EXPECT_EQ(second.layout.tensor.box.batch.last, 31);
  EXPECT_EQ(second.byte_address, 256);
  EXPECT_EQ(second.line_bytes, 4);
}

TEST_F(WorkItemParametersTest, ParameterBufferRefusals) {
  const TileInfo two = Tile(0, 0, {{0, 15}, {16, 31}});
  EXPECT_EXIT(WorkItemParameterBuffer(fc(), two, 2),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(WorkItemParameterBuffer(in(), two, 0),
              ::testing::ExitedWithCode(1), "");
  TileInfo none = two;
  none.wide_buffers.clear();
  EXPECT_EXIT(WorkItemParameterBuffer(fc(), none, 0),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(WorkItemParametersTest, CachedSourceOfAWorkItem) {
  CacheAt40();
  // Items of a tile from z 0, 8 z per z-out block (not the 4 inputs a cell
  // holds), 3 rows per block: item [16, 31] takes 6 rows, 6 rows into the
  // layer's rows.
  const TileInfo tile = Tile(0, 0, {{0, 15}, {16, 31}});
  const MemoryBuffer source =
      CachedWorkItemParameterSource(f_->context(), fc(), tile, 1);
  const int32_t row = (*f_)->memory_geometry().narrow_row_bytes;
  EXPECT_EQ(source.address(), (40 + 6) * row);
  EXPECT_EQ(source.RequiredRows(), 6);
  // The first item starts at the layer's first row; a short item takes
  // its whole block.
  const TileInfo short_first = Tile(0, 0, {{0, 4}, {5, 31}});
  const MemoryBuffer first =
      CachedWorkItemParameterSource(f_->context(), fc(), short_first, 0);
  EXPECT_EQ(first.address(), 40 * row);
  EXPECT_EQ(first.RequiredRows(), 3);

  // A tile from z 16 whose last item ends inside a block: item [24, 29]
  // starts one block into the tile's rows and takes the block it touches.
  TileInfo later = Tile(0, 0, {{16, 23}, {24, 29}});
  later.output_buffer = ZBuffer({16, 31});
  const MemoryBuffer partial =
      CachedWorkItemParameterSource(f_->context(), fc(), later, 1);
  EXPECT_EQ(partial.address(), (40 + 3) * row);
  EXPECT_EQ(partial.RequiredRows(), 3);
}

TEST_F(WorkItemParametersTest, CachedSourceRefusals) {
  CacheAt40();
  const TileInfo tile = Tile(0, 0, {{0, 7}});
  EXPECT_EXIT(CachedWorkItemParameterSource(f_->context(), fc(), tile, 1),
              ::testing::ExitedWithCode(1), "");
  // No rows of the layer on this tile.
  EXPECT_EXIT(CachedWorkItemParameterSource(f_->context(), fc(),
                                            Tile(1, 0, {{0, 7}}), 0),
              ::testing::ExitedWithCode(1), "");
  // A parameter buffer with an empty interval has no z blocks.
  TileInfo empty = tile;
  empty.wide_buffers[WideMemoryBufferKind::kParameter][0].layout.memory.x = {
      0, -1};
  EXPECT_EXIT(CachedWorkItemParameterSource(f_->context(), fc(), empty, 0),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(WorkItemParametersTest, MergedWaitOnlyForWholeLoadsOfCachedLayers) {
  LayerTileInfo tiles;
  tiles.rows.assign(1, {Tile(0, 0, {{0, 31}})});
  // Not cached, or not allowed: false before any buffer is looked at (the
  // tiles here have none).
  LayerTileInfo bare;
  EXPECT_FALSE(UseMergedParameterWait(f_->context(), fc(), bare, false, true));
  EXPECT_FALSE(UseMergedParameterWait(f_->context(), fc(), bare, true, false));
  // 32 z_out at 4 z_in per cell: 8 loads.
  EXPECT_FALSE(UseMergedParameterWait(f_->context(), fc(), tiles, true, true));
  // The input z beyond the memory's z_in.
  tiles.rows[0][0].wide_buffers[WideMemoryBufferKind::kParameter][0] =
      Parameters(8);
  EXPECT_FALSE(UseMergedParameterWait(f_->context(), fc(), tiles, true, true));
  // One load per item.
  TensorMemoryBuffer one = Parameters();
  one.layout.tensor.row.z_in_per_cell = {0, 31};
  tiles.rows[0][0].wide_buffers[WideMemoryBufferKind::kParameter][0] = one;
  EXPECT_TRUE(UseMergedParameterWait(f_->context(), fc(), tiles, true, true));
}

}  // namespace
}  // namespace korvex::codegen
