#include "codegen/layers/elementwise/rescaling_code.h"

#include <optional>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::codegen {
namespace {

using testing::Box;
using testing::ContextFixture;
using testing::EmptyBox;
using testing::NarrowBuffer;
using testing::TileGrid;

TEST(RescalingCodeTest, PreprocessingMapsCrosswiseOntoCellOperations) {
  const std::vector<std::optional<int32_t>> expected = {
      std::nullopt, 1, 3, 2, 5, 4};
  for (int32_t preprocessing = 0; preprocessing <= 5; ++preprocessing) {
    EXPECT_EQ(RescalingCellOperation(preprocessing), expected[preprocessing])
        << preprocessing;
  }
}

// Tile (0, 0) holds an output of depth 8 computed as work items of depths
// `first` and 8 - `first`; the other tiles hold nothing.
LayerTileInfo ItemTiles(int32_t first) {
  return TileGrid(2, 2, [&](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    const model::TensorLayout output = Box({0, 1}, {0, 1}, 8);
    tile.output_buffer = NarrowBuffer(output, holds ? output : EmptyBox());
    if (!holds) return;
    std::vector<TileInputRegion> items(2);
    model::TensorLayout lower = Box({0, 1}, {0, 1}, first);
    model::TensorLayout upper = Box({0, 1}, {0, 1}, 8);
    upper.box.z = {first, 7};
    items[0].buffer = NarrowBuffer(output, lower);
    items[1].buffer = NarrowBuffer(output, upper);
    tile.input_regions = items;
  });
}

TEST(RescalingCodeTest, RaggedOnlyWithSeveralThreadsAndAShorterFirstItem) {
  ChipConfig one_thread = isa::testing::FirstGenerationChip();
  ChipConfig two_threads = one_thread;
  two_threads.mutable_tile_config()->set_threads_per_tile(2);
  struct Case {
    const ChipConfig* chip;
    int32_t first_depth;
    bool ragged;
  };
  for (const Case& c : std::vector<Case>{
           {&two_threads, 4, true},
           {&two_threads, 8, false},
           {&one_thread, 4, false},
       }) {
    ContextFixture f(*c.chip, CompilerOptions());
    EXPECT_EQ(HasRaggedWorkItems(f.context(), ItemTiles(c.first_depth)),
              c.ragged)
        << c.first_depth;
  }
}

}  // namespace
}  // namespace korvex::codegen
