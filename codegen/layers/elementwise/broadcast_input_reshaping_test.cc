#include "codegen/layers/elementwise/broadcast_input_reshaping.h"

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::codegen {
namespace {

// The scratch holds one x position per operand position, in one y row:
// any other shape is refused before a transfer is emitted.
TEST(BroadcastInputReshapingTest, ScratchOfOtherThanTwoColumnsIsRefused) {
  struct Case {
    model::Interval y;
    model::Interval x;
  };
  for (const Case& c : {Case{{0, 0}, {0, 2}}, Case{{0, 1}, {0, 1}}}) {
    testing::ContextFixture fixture;
    fixture->programs().emplace_back();
    const LayerTileInfo tiles = testing::TileGrid(1, 1, [&c](TileInfo& tile) {
      const model::TensorLayout box = testing::Box(c.y, c.x);
      tile.narrow_buffers.insert_or_assign(
          NarrowMemoryBufferKind::kVectorBroadcastScratch,
          testing::NarrowBuffer(box, box, 64));
    });
    EXPECT_EQ(
        EmitNonBroadcastInputReshaping(fixture.context(), "sum", tiles, 1, 1),
        absl::InvalidArgumentError("Unexpected dimension for scratch buffer"));
    EXPECT_TRUE(fixture->current_program().empty());
  }
}

// The smaller count of the scratch's two x ends, halved until it divides
// the reshaped rows: rows 12 with answers 8 and 16 take 4.
TEST(BroadcastInputReshapingTest, CopyRowsDivideTheReshapedRows) {
  struct Case {
    int32_t first, last;
    int64_t rows;
    int32_t expected;
  };
  for (const Case& c : {Case{8, 16, 12, 4}, Case{16, 8, 12, 4},
                        Case{8, 8, 16, 8}, Case{4, 4, 7, 1}}) {
    EXPECT_EQ(ScratchCopyRows(c.first, c.last, c.rows), c.expected)
        << c.first << " " << c.last << " " << c.rows;
  }
}

// Chips with the narrow-to-narrow variant and one thread per tile copy
// each tile's other input (input 1 here, 16 bytes) by one DMA into the
// scratch's two x positions of 4 bytes, the halves of a double buffer: 4
// halves filled, counted on flag 20 in the mirror as the DMA will count
// them, each waiting for the operation's output one behind flag 0.
TEST(BroadcastInputReshapingTest, NarrowToNarrowFormFillsTheScratchHalves) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_tile_config()->set_threads_per_tile(1);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  testing::ContextFixture fixture(chip);
  fixture->programs().emplace_back();
  ASSERT_FALSE(ReshapesThroughWideMemory(fixture.context()));
  const int32_t rows = chip.tile_config().tile_rows();
  const int32_t columns = chip.tile_config().tile_columns();
  const LayerTileInfo tiles =
      testing::TileGrid(rows, columns, [](TileInfo& tile) {
        const model::TensorLayout pixel = testing::Box({0, 0}, {0, 0});
        const model::TensorLayout map = testing::Box({0, 1}, {0, 1});
        tile.input_buffers = {testing::NarrowBuffer(pixel, pixel, 0),
                              testing::NarrowBuffer(map, map, 64)};
        const model::TensorLayout halves = testing::Box({0, 0}, {0, 1});
        tile.narrow_buffers.insert_or_assign(
            NarrowMemoryBufferKind::kVectorBroadcastScratch,
            testing::NarrowBuffer(halves, halves, 128));
      });
  const tiles::SyncFlags before = fixture->sync_flags();
  ASSERT_TRUE(
      EmitNonBroadcastInputReshaping(fixture.context(), "sum", tiles, 0, 1)
          .ok());
  const std::vector<isa::InstructionProto>& program =
      fixture->current_program();
  ASSERT_FALSE(program.empty());
  for (const isa::InstructionProto& instruction : program) {
    ASSERT_TRUE(instruction.has_dma());
    EXPECT_EQ(instruction.dma().dma_opcode(), 6);
    EXPECT_EQ(instruction.dma().read().base_address(), 64);
    EXPECT_EQ(instruction.dma().write().base_address(), 128);
    EXPECT_EQ(testing::WriteConditions(instruction),
              (testing::Conditions{{0, static_cast<int>(before.tile_mask())}}));
  }
  EXPECT_EQ(fixture->sync_flags().tile_counters().At(20, 0, 0, 0), 4);
  EXPECT_TRUE(testing::MirrorMatchesReplay(fixture.context(), before, program,
                                           {19, 20}));
}

}  // namespace
}  // namespace korvex::codegen
