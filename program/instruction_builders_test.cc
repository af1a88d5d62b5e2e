/*
 * Reads back the instruction each builder holds after construction and a few setter calls, using
 * the first-generation chip's configuration. One test covers defaults and derived fields; the
 * other is a death test in which each broken contract must end the process with exit code 1.
 */
#include "program/instruction_builders.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::program {
namespace {

using isa::testing::FirstGenerationChip;

TEST(InstructionBuildersTest, DefaultsAndSetters) {
  const ChipConfig& chip = FirstGenerationChip();
  SyncWatcherBuilder watcher("w", chip);
  EXPECT_EQ(watcher.instruction().tile_enables_size(), 0);
  SyncFlagOperationBuilder operation("s", chip);
  EXPECT_EQ(operation.instruction().tile_enables_size(), 16);
  // Flag 5 carries a value but is neither 17 nor 18, the flags that select a token entry, so both
  // token_flags must stay false.
  operation.SetFlagValue(5, 9);
  EXPECT_EQ(operation.instruction().sync_flag_operation().token_flag_value(),
            9);
  EXPECT_FALSE(operation.instruction().sync_flag_operation().token_flags(0));
  EXPECT_FALSE(operation.instruction().sync_flag_operation().token_flags(1));

  DmaBuilder dma("d", chip, 4);
  isa::TtuConfigProto ttu;
  ttu.add_loops();
  ttu.add_loops();
  dma.SetReadTtu(ttu);
  // Without a split the loop id is the read stream's loop count, 2 here, one past the last loop
  // index; SetSplit below replaces it with loop 1.
  EXPECT_EQ(
      dma.instruction().dma().narrow_wide().wide_memory_load_store_loop_id(),
      2);
  dma.SetSplit(1, 3);
  EXPECT_EQ(
      dma.instruction().dma().narrow_wide().wide_memory_load_store_loop_id(),
      1);
  EXPECT_EQ(dma.instruction().dma().narrow_wide().rows_per_access(), 3);

  TensorCopyBuilder copy("c", chip);
  // Finalize must follow SetWriteTtu, since it derives the index from the write stream: two loops
  // give 2.
  copy.SetWriteTtu(ttu).Finalize();
  EXPECT_EQ(copy.instruction().tensor_operation().z_out_block_loop_index(), 2);

  // Element sizes pick the copy's arithmetic mode.
  struct Bytes {
    int32_t bytes;
    int32_t mode;
  };
  for (const Bytes& b : {Bytes{1, 14}, Bytes{2, 12}, Bytes{4, 0}}) {
    TensorCopyBuilder sized("c", chip);
    sized.SetElementBytes(b.bytes);
    EXPECT_EQ(
        sized.instruction().tensor_operation().operation().arithmetic_mode(),
        b.mode)
        << b.bytes;
  }

  // The ring of a ring-side DMA is its source when that is a ring, else its
  // destination; rings 12 to 15 go out on channels 0, 3, 2 and 1.
  struct Ring {
    int32_t source, destination, channel;
  };
  // In 13 -> 14 both ends are rings: channel 3 shows that the source wins, as ring 14 would give
  // 2.
  for (const Ring& r : {Ring{12, 10, 0}, Ring{13, 10, 3}, Ring{10, 14, 2},
                        Ring{10, 15, 1}, Ring{13, 14, 3}}) {
    DmaBuilder ring("r", chip, 0);
    ring.SetRingIndex(r.source, r.destination);
    EXPECT_EQ(ring.instruction().dma().mesh().channel(), r.channel)
        << r.source << " -> " << r.destination;
  }
}

TEST(InstructionBuildersDeathTest, ContractsOfTheBuilders) {
  const ChipConfig& chip = FirstGenerationChip();
  // Neither memory of 16 -> 10 is a ring.
  EXPECT_EXIT(DmaBuilder("d", chip, 0).SetRingIndex(16, 10),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(DmaBuilder("d", chip, 3), ::testing::ExitedWithCode(1), "");
  // The fixture is a const reference, so the row size is changed in a copy, to 8 where the builder
  // demands 4.
  ChipConfig wide_rows = chip;
  wide_rows.mutable_tile_config()->set_narrow_memory_row_bytes(8);
  EXPECT_EXIT(TensorCopyBuilder("c", wide_rows), ::testing::ExitedWithCode(1),
              "");
  // Outfeeds name a channel only in the list form of their sources.
  EXPECT_EXIT(OutfeedBuilder("o", chip).SetChannelAndValue(0, 1),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::program
