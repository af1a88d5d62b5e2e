#include "codegen/layers/matrix_multiply_code.h"

#include <memory>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/wait_checker.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using korvex::testing::AddQuantization;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;
using testing::Box;
using testing::EmptyBox;
using testing::NarrowBuffer;

// A 4 x 16 left operand times a 16 x 8 right one.
std::unique_ptr<LayerGraph> MatmulGraph() {
  model::LayerProto left = MakeInputLayer("left", 1, 4, 16);
  model::LayerProto right = MakeInputLayer("right", 1, 16, 8);
  model::LayerProto matmul =
      MakeLayer("matmul", layer_kind::kMatrixMultiply, {"left", "right"});
  for (model::LayerProto* layer : {&left, &right, &matmul}) {
    AddQuantization(layer->mutable_output_type(), 0.5, 0);
  }
  return korvex::testing::GraphOf({left, right, matmul});
}

// Tile (0, 0) alone holds the output, in its second work item; the temp
// buffer as the wide planner lays it out, once or twice over.
LayerTileInfo MatmulTiles(int32_t copies) {
  return testing::TileGrid(4, 4, [copies](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    const model::TensorLayout left = Box({0, 0}, {0, 3}, 16);
    const model::TensorLayout right = Box({0, 0}, {0, 15}, 8);
    const model::TensorLayout output = Box({0, 0}, {0, 3}, 8);
    tile.input_buffers = {NarrowBuffer(left, left, 0),
                          NarrowBuffer(right, right, 1024)};
    tile.output_buffer =
        NarrowBuffer(output, holds ? output : EmptyBox(), 4096);
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
        tile.output_buffer.slice().box;
    model::TensorMemoryBuffer temp(
        256, 0, 4, tiles::WideLayout(4, 8, 1, 16, 1, 1, 8, 1, copies));
    temp.byte_address = 40 * 4;
    tile.wide_buffers[WideMemoryBufferKind::kMatmulTemp] = {temp};
    for (int32_t k = 0; k < 2; ++k) {
      model::TensorMemoryBuffer sums(
          256, 5, 4, tiles::WideLayout(1, 8, 1, 1, 4, 1, 8, 1, 1));
      sums.byte_address = (80 + 8 * k) * 4;
      tile.wide_buffers[WideMemoryBufferKind::kPartialSum].push_back(sums);
    }
    tile.input_regions.emplace();
    for (bool item : {false, true}) {
      TileInputRegion& region = tile.input_regions->emplace_back();
      region.buffers = tile.input_buffers;
      region.buffer = tile.output_buffer;
      if (!item) region.buffer.mutable_slice() = EmptyBox();
    }
  });
}

TEST(MatrixMultiplyCodeTest, OneMoveAndOneProductPerNonEmptyItem) {
  auto graph = MatmulGraph();
  const Layer& layer = graph->LayerByName("matmul");
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  std::vector<int32_t> signal_loops;
  for (int32_t copies : {1, 2}) {
    SCOPED_TRACE(copies);
    testing::ContextFixture f(chip, CompilerOptions(), graph->layers());
    f->programs().resize(1);
    const tiles::SyncFlags before = f->sync_flags();
    const absl::Status status =
        GenerateMatrixMultiplyCode(f.context(), layer, MatmulTiles(copies));
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_TRUE(f.Encode().ok()) << f.Encode();
    for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
             {f->current_program()}, f->id_manager(), before)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    // The move, then the product, both of the second item (bank 1) on tile
    // (0, 0).
    int moves = 0;
    int products = 0;
    for (const isa::InstructionProto& instruction : f->current_program()) {
      if (instruction.has_dma()) {
        ++moves;
        EXPECT_EQ(testing::EnabledTiles(instruction), std::vector<int>{0});
        for (const isa::TtuConfigPart6Proto& producer :
             instruction.dma().write().sync_producers()) {
          if (producer.enabled()) {
            signal_loops.push_back(producer.producer_loop_index());
          }
        }
      }
      if (instruction.has_tensor_operation()) {
        ++products;
        const auto& banks = instruction.tensor_operation().bank_enables();
        ASSERT_EQ(banks.size(), 2);
        EXPECT_FALSE(banks[0]);
        EXPECT_TRUE(banks[1]);
      }
    }
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(products, 1);
    // Both counters start again from 0 after the layer.
    for (int32_t flag : {1, 13}) {
      EXPECT_EQ(f->sync_flags().tile_counters().At(flag, 0, 0, 1), 0);
    }
  }
  // A single temp buffer signals each innermost step; a double one each
  // half's pass, further out.
  ASSERT_EQ(signal_loops.size(), 2u);
  EXPECT_EQ(signal_loops[0], 0);
  EXPECT_GT(signal_loops[1], 0);
}

}  // namespace
}  // namespace korvex::codegen
