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
        EmitNonBroadcastInputReshaping(fixture.context(), "sum", tiles, 1),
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

// Chips with the narrow-to-narrow variant and one thread per tile take the
// broadcast form, which is not built: refused untouched.
TEST(BroadcastInputReshapingTest, NarrowToNarrowBroadcastIsRefused) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_tile_config()->set_threads_per_tile(1);
  testing::ContextFixture fixture(chip);
  fixture->programs().emplace_back();
  EXPECT_FALSE(ReshapesThroughWideMemory(fixture.context()));
  EXPECT_EQ(EmitNonBroadcastInputReshaping(fixture.context(), "sum",
                                           LayerTileInfo(), 0)
                .code(),
            absl::StatusCode::kUnimplemented);
  EXPECT_TRUE(fixture->current_program().empty());
}

}  // namespace
}  // namespace korvex::codegen
