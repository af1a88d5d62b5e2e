#include "codegen/layers/pooling/max_partial_sum_start.h"

#include <memory>
#include <vector>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/traversal_streams.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;

TEST(MaxPartialSumStartTest, MinusInfinityOfEachSixteenBitFloat) {
  // Sign 1, all exponent bits, no significand; nothing in the high half.
  EXPECT_EQ(MinusInfinityWord(3), 0xFF80u);
  EXPECT_EQ(MinusInfinityWord(4), 0xFC00u);
}

// Every tile of a 4 x 4 array, output or not, with its 4-byte start word
// in narrow memory and its double-buffered wide sums of two half lanes.
LayerTileInfo StartTiles(const model::ParameterTensorLayout& layout =
                             tiles::WideLayout(1, 2, 1, 1, 1, 1, 2, 1, 2),
                         int32_t line_bytes = 4) {
  return testing::TileGrid(4, 4, [&layout, line_bytes](TileInfo& tile) {
    const model::TensorLayout word = testing::Box({0, 0}, {0, 0}, 4);
    tile.narrow_buffers.insert_or_assign(
        NarrowMemoryBufferKind::kMaxPoolPartialSumErrata,
        testing::NarrowBuffer(word, word, 1024));
    model::TensorMemoryBuffer sums(256, 5, line_bytes, layout);
    sums.byte_address = 40 * 4;
    tile.wide_buffers[WideMemoryBufferKind::kPartialSum] = {sums};
  });
}

TEST(MaxPartialSumStartTest, EveryTileGetsItsStartAndSignalsIt) {
  model::LayerProto input = MakeInputLayer("in", 2, 2, 8);
  input.mutable_output_type()->set_data_type(model::BFLOAT16);
  model::LayerProto pooling = MakeLayer("p", layer_kind::kPooling, {"in"});
  std::unique_ptr<LayerGraph> graph = GraphOf({input, pooling});
  testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                            CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const tiles::SyncFlags before = f->sync_flags();
  tiles::SyncFlagDelta delta(f->config());
  const absl::Status status = InitMaxPoolPartialSums(
      f.context(), graph->LayerByName("p"), StartTiles(), delta);
  ASSERT_TRUE(status.ok()) << status;
  FlushInstructionGroups(f.context());
  f->sync_flags().Apply(delta);

  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {f->current_program()}, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({f->current_program()}, f->config(),
                                          &before);
  EXPECT_TRUE(testing::MirrorMatchesReplay(f.context(), before,
                                           f->current_program(), {5, 13}));
  // The mesh write puts bfloat16's minus infinity in the low half of the
  // word, as the sums read it. Then one narrow-to-wide move on every tile,
  // waiting for that write (counter 5 at 1): the word repeated over the
  // rows of the double-buffered sums, the move signalling once after all
  // its loops.
  size_t fills = 0;
  size_t moved = 0;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.has_dma() && instruction.dma().has_mesh()) {
      ++fills;
      EXPECT_EQ(instruction.dma().mesh().byte_list_value(), 0xFF80);
    }
    if (!instruction.has_dma() || instruction.dma().dma_opcode() != 4) continue;
    moved += testing::EnabledTiles(instruction).size();
    // Into the tile's partial sums, from their first row.
    EXPECT_EQ(isa::testing::StreamHeader(instruction, "write").base_address,
              40u);
    EXPECT_EQ(testing::StreamText(instruction.dma().read()),
              "base_address: 256 loops: [{limit: 1 step: 1}, {limit: 1 step: "
              "1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
              "1}, {limit: 0 step: 1}]");
    EXPECT_EQ(testing::StreamText(instruction.dma().write()),
              "base_address: 40 loops: [{limit: 1 step: 1 address}, {limit: "
              "0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals 1");
    EXPECT_EQ(testing::ReadConditions(instruction),
              (testing::Conditions{{5, 1}}));
  }
  EXPECT_EQ(fills, 1u);
  EXPECT_EQ(moved, 16u);
  // Each tile's wide start moved once: counter 13 of every tile grew.
  for (int32_t row = 0; row < 4; ++row) {
    for (int32_t column = 0; column < 4; ++column) {
      EXPECT_GT(f->sync_flags().tile_counters().At(13, row, column, 0),
                before.tile_counters().At(13, row, column, 0));
    }
  }
}

// The start word repeats over every z-in block of the sums, a partial
// last block included: three z-in elements two to a cell fill as two
// blocks, as four do, and not as one.
TEST(MaxPartialSumStartTest, APartialZInBlockIsFilledWhole) {
  model::LayerProto input = MakeInputLayer("in", 2, 2, 8);
  input.mutable_output_type()->set_data_type(model::BFLOAT16);
  model::LayerProto pooling = MakeLayer("p", layer_kind::kPooling, {"in"});
  std::unique_ptr<LayerGraph> graph = GraphOf({input, pooling});
  const auto read = [&graph](int32_t per_cell, int32_t z_in) {
    testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                              CompilerOptions(), graph->layers());
    f->programs().resize(1);
    tiles::SyncFlagDelta delta(f->config());
    EXPECT_TRUE(
        InitMaxPoolPartialSums(
            f.context(), graph->LayerByName("p"),
            StartTiles(tiles::WideLayout(per_cell, 2, 1, z_in, 1, 1, 2, 1, 2),
                       16),
            delta)
            .ok());
    FlushInstructionGroups(f.context());
    for (const isa::InstructionProto& instruction : f->current_program()) {
      if (instruction.has_dma() && instruction.dma().dma_opcode() == 4) {
        return testing::StreamText(instruction.dma().read());
      }
    }
    return std::string();
  };
  const std::string two_blocks = read(2, 4);
  EXPECT_FALSE(two_blocks.empty());
  EXPECT_EQ(read(2, 3), two_blocks);
  EXPECT_NE(read(2, 2), two_blocks);
}

}  // namespace
}  // namespace korvex::codegen
