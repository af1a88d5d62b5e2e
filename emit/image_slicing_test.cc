#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/compute/testing/shaped_layers.h"

namespace korvex::emit {
namespace {

using testing::EmitterOver;
using tiles::NestLoop;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// Wide rows of 256 bytes (the embedded chip) read one by one.
LoopNest WideRows() {
  LoopNest nest;
  nest.has_geometry = true;
  nest.AddLoop(NestLoop("wm_row", 0, 4, 1, true));
  return nest;
}

model::TensorBox Tile(model::Interval z, model::Interval x, model::Interval y) {
  return model::TensorBox{z, x, y, {0, 0}, {0, 0}};
}

// Two images: 8 x 5 x 3 bytes, whose rows of 15 bytes pack four to a
// block, and 8 x 8 x 4 bytes of whole narrow words, one row a block.
struct Images {
  Images()
      : graph(tiles::testing::BuildGraph(
            {tiles::testing::InputLayer("packed", 8, 5, 3),
             tiles::testing::InputLayer("aligned", 8, 8, 4)})),
        packed(graph->LayerByName("packed")),
        aligned(graph->LayerByName("aligned")) {}
  std::unique_ptr<LayerGraph> graph;
  const Layer& packed;
  const Layer& aligned;
  // Narrow row 64 onward.
  const MemoryBuffer narrow = Placed(Box({0, 7}, {0, 7}, {0, 7}), 4, 0, 256);
};

TEST(ImageSlicingTest, RowsFillTheRingOfRowBlocks) {
  EmitterOver emitter;
  const Images images;
  const SyncFlagAccess access{.counter = 11, .kind = 1};
  struct Case {
    const Layer* layer;
    model::TensorBox tile;
    int32_t block, row_offset;
    // Narrow words per block, blocks written, the window (0: none) and the
    // last pass's words (0: none).
    int32_t words, blocks, window, last;
  };
  // Packed: L = 15 words a block of 4 rows; one wide row of 64 words makes
  // 5 blocks, 3 of them beyond the tile's one block and its successor, so
  // the last pass writes 64 mod 15 = 4 words and those 3 blocks.
  // Aligned: L = 8 words, 8 blocks for 8 rows, 64 words exactly: no last
  // pass.
  for (const Case& c : {Case{&images.packed, Tile({0, 2}, {0, 4}, {0, 3}), 1, 0,
                             15, 2, 0, 4 + 3 * 15},
                        Case{&images.packed, Tile({0, 2}, {0, 4}, {0, 3}), 1, 2,
                             15, 2, 2, 2 + 3 * 15},
                        Case{&images.aligned, Tile({0, 3}, {0, 7}, {0, 7}), 1,
                             0, 8, 8, 0, 0}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.layer->name() << " offset " << c.row_offset);
    isa::InstructionProto instruction;
    const ImageSliceRows rows{c.block,
                              c.row_offset,
                              {},
                              absl::MakeConstSpan(&access, 1),
                              &instruction};
    ASSERT_TRUE(emitter
                    ->WideToNarrowForImageSlicingRows(
                        *c.layer, WideRows(), images.narrow, c.tile, rows)
                    .ok());
    EXPECT_EQ(instruction.name(),
              c.layer->name() + "::WideToNarrowForImageSlicing");
    const isa::DmaInstructionProto& dma = instruction.dma();
    EXPECT_EQ(dma.dma_opcode(), 5);
    EXPECT_FALSE(dma.narrow_wide().wide_to_narrow_option());
    const isa::TtuConfigProto& write = dma.write();
    EXPECT_EQ(write.base_address(), 64u);
    EXPECT_EQ(write.loops(0).name(), "nm_row");
    EXPECT_EQ(write.loops(0).limit(), c.words - 1);
    EXPECT_EQ(write.loops(1).name(), "buffer");
    EXPECT_EQ(write.loops(1).limit(), c.words * (c.blocks - 1));
    EXPECT_EQ(write.has_outer_rows(), c.window > 0);
    if (c.window > 0) {
      EXPECT_EQ(write.outer_rows().outer_loop_index(), 2u);
      EXPECT_EQ(write.outer_rows().outer_start_row(), 64u);
      EXPECT_EQ(write.outer_rows().outer_row_count_minus_one(),
                static_cast<uint32_t>(c.window - 1));
    }
    EXPECT_EQ(write.last_iteration_inner_limit(), c.last > 0 ? c.last - 1 : 0);
    // Every narrow word written counts on the slicing counter.
    ASSERT_EQ(write.sync_producers_size(), 1);
    EXPECT_TRUE(write.sync_producers(0).enabled());
    EXPECT_EQ(write.sync_producers(0).producer_loop_index(), 0u);
    ASSERT_EQ(dma.write_sync_flags_size(), 1);
    EXPECT_EQ(dma.write_sync_flags(0).stream_side(), 1u);
    EXPECT_EQ(dma.write_sync_flags(0).loop_index(), 1u);
  }
}

TEST(ImageSlicingTest, DoubleBufferedBlocksAndTheirAlignment) {
  EmitterOver emitter;
  const Images images;
  isa::InstructionProto instruction;
  const ImageSliceRows rows{1, 0, {}, {}, &instruction};
  ASSERT_TRUE(emitter
                  ->WideToNarrowForImageSlicing(
                      images.packed, WideRows(), images.narrow,
                      Tile({0, 2}, {0, 4}, {0, 3}), rows)
                  .ok());
  const isa::TtuConfigProto& write = instruction.dma().write();
  // Blocks of 15 words alternate 64 words apart (a wide row).
  EXPECT_EQ(write.loops(0).limit(), 14);
  EXPECT_EQ(write.loops(1).limit(), 1);
  EXPECT_EQ(write.offset_loop_index(), 1u);
  EXPECT_EQ(write.offset_magnitude(), 64u);
  EXPECT_EQ(write.last_iteration_inner_limit(), 4 + 3 * 15 - 1);
  ASSERT_EQ(write.sync_producers_size(), 1);
  EXPECT_TRUE(write.sync_producers(0).enabled());
  EXPECT_EQ(write.sync_producers(0).producer_loop_index(), 0u);

  // A row offset leaves a window of that many words at the slice's row.
  isa::InstructionProto offset;
  const ImageSliceRows shifted{1, 2, {}, {}, &offset};
  ASSERT_TRUE(emitter
                  ->WideToNarrowForImageSlicing(
                      images.packed, WideRows(), images.narrow,
                      Tile({0, 2}, {0, 4}, {0, 3}), shifted)
                  .ok());
  ASSERT_TRUE(offset.dma().write().has_outer_rows());
  EXPECT_EQ(offset.dma().write().outer_rows().outer_loop_index(), 2u);
  EXPECT_EQ(offset.dma().write().outer_rows().outer_start_row(), 64u);
  EXPECT_EQ(offset.dma().write().outer_rows().outer_row_count_minus_one(), 1u);

  // A taller tile checks only its first block of rows.
  isa::InstructionProto tall;
  const ImageSliceRows tall_rows{1, 0, {}, {}, &tall};
  EXPECT_TRUE(emitter
                  ->WideToNarrowForImageSlicing(
                      images.packed, WideRows(), images.narrow,
                      Tile({0, 2}, {0, 4}, {0, 7}), tall_rows)
                  .ok());

  // Rows 1 to 4 start 15 bytes into the image: the block's 60 bytes then
  // touch 16 words.
  isa::InstructionProto misaligned;
  const ImageSliceRows late{1, 0, {}, {}, &misaligned};
  EXPECT_EQ(emitter
                ->WideToNarrowForImageSlicing(
                    images.packed, WideRows(), images.narrow,
                    Tile({0, 2}, {0, 4}, {1, 4}), late)
                .message(),
            "Double buffering will fail for this tile due to mis-alignment "
            "in Y block data");
  // What the compile asks before it builds the slicing says so too.
  EXPECT_TRUE(emitter->ImageSliceBlockFitsDoubleBuffer(
      images.packed, images.narrow.element_bytes,
      Tile({0, 2}, {0, 4}, {0, 7})));
  EXPECT_FALSE(emitter->ImageSliceBlockFitsDoubleBuffer(
      images.packed, images.narrow.element_bytes,
      Tile({0, 2}, {0, 4}, {1, 4})));
}

TEST(ImageSlicingTest, OneDimensionalSliceFromWholeWideRows) {
  EmitterOver emitter;
  // Wide rows of 256 bytes from row 8 on.
  const MemoryBuffer wide = Placed(Box({0, 1023}), 256, 0, 2048);
  const SyncFlagAccess access{.counter = 11, .kind = 1};
  struct Case {
    model::Interval slice_z;
    int32_t first_row;
    // Wide row read first, narrow word written first, and the narrow words
    // skipped in the first wide row (0: no window).
    int32_t read_row, write_word, skipped;
  };
  // z 256..299 starts on the second wide row; z 40..99 40 bytes into the
  // first.
  // z 42..257 starts 42 bytes in: the read starts at the narrow word
  // before it, so its 216 bytes still fit one wide row.
  for (const Case& c :
       {Case{{256, 299}, 0, 9, 128 + 64, 0}, Case{{40, 99}, 0, 8, 128 + 10, 10},
        Case{{42, 257}, 0, 8, 128 + 10, 10}}) {
    SCOPED_TRACE(c.slice_z.first);
    const MemoryBuffer narrow =
        Sliced(Placed(Box({0, 299}), 4, 0, 512), Box(c.slice_z));
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->WideToNarrowFor1DImageSlicing(
                        "image", wide, narrow, 1, c.first_row,
                        absl::MakeConstSpan(&access, 1),
                        absl::MakeConstSpan(&access, 1), instruction)
                    .ok());
    EXPECT_EQ(instruction.name(), "image::WideToNarrowFor1DImageSlicing");
    const isa::DmaInstructionProto& dma = instruction.dma();
    EXPECT_EQ(dma.read().base_address(), static_cast<uint32_t>(c.read_row));
    EXPECT_EQ(dma.read().loops(0).name(), "wm_row");
    EXPECT_EQ(dma.read().loops(0).limit(), 0);
    const isa::TtuConfigProto& write = dma.write();
    EXPECT_EQ(write.base_address(), static_cast<uint32_t>(c.write_word));
    const int32_t words = (model::Extent(c.slice_z) + 3) / 4;
    EXPECT_EQ(write.loops(0).limit(), words - 1);
    EXPECT_EQ(write.offset_magnitude(), 64u);
    EXPECT_EQ(write.has_outer_rows(), c.skipped > 0);
    if (c.skipped > 0) {
      EXPECT_EQ(write.outer_rows().outer_start_row(), 128u);
      EXPECT_EQ(write.outer_rows().outer_row_count_minus_one(),
                static_cast<uint32_t>(c.skipped - 1));
    }
    EXPECT_EQ(dma.narrow_wide().wide_memory_load_store_loop_id(), 1);
    EXPECT_EQ(dma.read_sync_flags(0).loop_index(), 2u);
    EXPECT_EQ(dma.read_sync_flags(0).stream_side(), 0u);
    EXPECT_EQ(dma.write_sync_flags(0).loop_index(), 2u);
  }

  // Skipping more of the first wide row than the narrow buffer holds.
  const MemoryBuffer small =
      Sliced(Placed(Box({0, 99}), 4, 0, 512), Box({40, 99}));
  isa::InstructionProto instruction;
  EXPECT_EQ(emitter
                ->WideToNarrowFor1DImageSlicing("image", wide, small, 1, -100,
                                                {}, {}, instruction)
                .message(),
            "Input prologue size is unexpectedly big");
}

}  // namespace
}  // namespace korvex::emit
