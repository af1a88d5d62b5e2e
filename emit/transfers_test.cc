/*
 * Checks the transfer instructions an emitter writes from loop nests: narrow-wide and
 * narrow-narrow copies, mesh halves, ring movements, indexed loads, infeeds, outfeeds and the host
 * queue. A test builds its nests, often with RowNest, adds marks and sizes, picks a default or
 * adjusted chip config, and reads back the proto fields the call filled. Loop positions count from
 * 0 at the innermost loop, and a sync access finds its loop through a kind marked on the nest.
 * Refusals come back as a status, except for an address past its memory and an unusable queue
 * size, which end the process with code 1. Tests share no state, but calls that reuse one
 * instruction can build on what it already holds.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/builders/row_transfer_builders.h"

namespace korvex::emit {
namespace {

using ::testing::ElementsAre;
using testing::EmitterOver;
using tiles::NestLoop;

// A row walk of `rows` rows of `row_width` bytes, element kind `kind`.
LoopNest RowNest(int32_t rows, int32_t row_width = 64, int32_t kind = 0) {
  LoopNest nest;
  nest.has_geometry = true;
  nest.element_kind = kind;
  nest.row_width = row_width;
  // Loops are added innermost first, so "row" is position 0 and "block" position 1. For 4 rows,
  // "row" takes 0 to 3 and "block" takes 0 and 4, a walk over rows 0 to 7. Marks and expected loop
  // indices in the tests rely on this order.
  nest.AddLoop(NestLoop("row", 0, rows, 1, true));
  nest.AddLoop(NestLoop("block", 0, 2 * rows, rows, true));
  return nest;
}

TEST(NarrowWideTest, PlainChipTakesTheRowDescriptor) {
  EmitterOver emitter;
  // The descriptor takes its choices from this nest: narrow_option becomes
  // narrow_inner_loop_index, address_mode 2 becomes narrow_second_mode, and the row-transfer mark
  // on loop 1 becomes the wide load/store loop id. The wide nest passed along has no mark, so the
  // 1 can come from here alone.
  LoopNest narrow = RowNest(4);
  narrow.narrow_option = true;
  narrow.address_mode = 2;
  narrow.MarkPosition(1, tiles::kRowTransferKind);
  // An access holds no loop number. It names a kind, and the loop is the one marked with that kind
  // on the nest of the access's own side, so a nest paired with this wait needs the mark.
  const SyncFlagAccess wait{.counter = 11,
                            .kind = 1,
                            .first_value = 2,
                            .loop_attribute = tiles::kRowTransferKind};
  isa::InstructionProto instruction;
  // A name set beforehand shows that the call replaces it, whatever the caller left in the
  // message.
  instruction.set_name("kept?");
  ASSERT_TRUE(emitter
                  ->NarrowToWide("n2w", narrow, std::nullopt, RowNest(4),
                                 absl::MakeConstSpan(&wait, 1), {}, 0,
                                 instruction)
                  .ok());
  EXPECT_EQ(instruction.name(), "");
  const isa::DmaInstructionProto& dma = instruction.dma();
  // Narrow to wide is opcode 4; the reverse call further down writes 5 into this same field.
  EXPECT_EQ(dma.dma_opcode(), 4);
  EXPECT_TRUE(dma.narrow_wide().narrow_inner_loop_index());
  EXPECT_TRUE(dma.narrow_wide().narrow_second_mode());
  EXPECT_EQ(dma.narrow_wide().wide_memory_load_store_loop_id(), 1);
  EXPECT_FALSE(dma.narrow_wide().has_rows_per_access());
  // The size is asserted rather than expected because reading entry 0 of an empty repeated field
  // is out of bounds. Stream side 0 is the read side, 1 the write side.
  ASSERT_EQ(dma.read_sync_flags_size(), 1);
  EXPECT_EQ(dma.read_sync_flags(0).stream_side(), 0u);
  EXPECT_EQ(dma.write_sync_flags_size(), 0);

  // A write-side access sits on the write side; the second mode needs the
  // row layout.
  LoopNest wide = RowNest(4);
  // The wait moves to the write side here, so the wide nest must carry the row-transfer mark
  // through which its loop is found.
  wide.MarkPosition(1, tiles::kRowTransferKind);
  LoopNest unlaid = narrow;
  // The address mode is the one difference from the first narrow nest. narrow_inner_loop_index
  // therefore stays set while narrow_second_mode drops, which shows the two bits do not depend on
  // each other.
  unlaid.address_mode = 1;
  isa::InstructionProto written;
  ASSERT_TRUE(emitter
                  ->NarrowToWide("n2w", unlaid, std::nullopt, wide, {},
                                 absl::MakeConstSpan(&wait, 1), 0, written)
                  .ok());
  ASSERT_EQ(written.dma().write_sync_flags_size(), 1);
  EXPECT_EQ(written.dma().write_sync_flags(0).stream_side(), 1u);
  EXPECT_TRUE(written.dma().narrow_wide().narrow_inner_loop_index());
  EXPECT_FALSE(written.dma().narrow_wide().narrow_second_mode());

  // A second call on the same DMA appends its accesses.
  ASSERT_TRUE(emitter
                  ->WideToNarrow("w2n", RowNest(4), narrow, {},
                                 absl::MakeConstSpan(&wait, 1), instruction)
                  .ok());
  // The opcode is overwritten, 4 to 5, while the sync lists grow: the read entry is left over from
  // the first call and the write entry is new. A caller that wants the accesses of a single
  // transfer must start from an empty instruction.
  EXPECT_EQ(instruction.dma().dma_opcode(), 5);
  EXPECT_EQ(instruction.dma().read_sync_flags_size(), 1);
  ASSERT_EQ(instruction.dma().write_sync_flags_size(), 1);
  EXPECT_EQ(instruction.dma().write_sync_flags(0).stream_side(), 1u);
  // WideToNlu shares opcode 5 but sets this bit, so it must stay false for a plain wide-to-narrow
  // move.
  EXPECT_FALSE(instruction.dma().narrow_wide().wide_to_narrow_option());
}

// A narrow walk whose second loop ends early on the last pass of the third:
// the unit shortens loop 1 only where the nest names it, and a nest that
// leaves loop 0 named would have its shortening land on the wrong loop.
TEST(NarrowWideTest, TheShortenedLoopIsTheOneTheUnitShortens) {
  EmitterOver emitter;
  LoopNest narrow;
  narrow.has_geometry = true;
  narrow.row_width = 4;
  narrow.address_mode = 2;
  narrow.AddLoop(NestLoop("z", 0, 4, 1, true));
  const int zz = narrow.AddLoop(NestLoop("zz", 0, 4, 1, true));
  const int zzz = narrow.AddLoop(NestLoop("zzz", 0, 8, 4, true));
  // On the last pass of zzz, where it stands at 4, zz ends at 2 instead of 4 and takes just 0 and
  // 1.
  narrow.SetAlternateEnd(2, zz, zzz);
  isa::InstructionProto refused;
  // narrow_option is still unset, so the unit would shorten loop 0 while the nest means loop 1.
  // The emitter returns an internal error instead of writing an instruction that walks the wrong
  // addresses.
  const absl::Status status = emitter->NarrowToWide(
      "", narrow, std::nullopt, RowNest(4), {}, {}, 0, refused);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(status.message()),
              ::testing::HasSubstr("shortens the last pass of its loop 1 "
                                   "where its unit shortens loop 0"));

  // Setting narrow_option is the whole change; the same nest is then accepted with its shortened
  // pass.
  narrow.narrow_option = true;
  isa::InstructionProto named;
  ASSERT_TRUE(
      emitter
          ->NarrowToWide("", narrow, std::nullopt, RowNest(4), {}, {}, 0, named)
          .ok());
  EXPECT_TRUE(named.dma().narrow_wide().narrow_inner_loop_index());
  // Index 2 is zzz, the loop whose last pass matters. The alternate end of 2 is exclusive, so with
  // a step of 1 it is written as limit 1.
  EXPECT_EQ(named.dma().read().last_iteration_loop_index(), 2);
  EXPECT_EQ(named.dma().read().last_iteration_inner_limit(), 1);
}

TEST(NarrowWideTest, ByteAddressedChipsNeedAccessBytesOnBothSides) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Chip options are set before the emitter is built over the config, and this one selects the
  // form with its own wide nest and access byte counts.
  chip.mutable_tile_config()->set_byte_narrow_addressing(false);
  EmitterOver emitter(chip);
  isa::InstructionProto instruction;
  // Neither nest has access bytes yet, and the message names the narrow side, which is checked
  // first. Once the narrow nest has its sizes, the same call is refused for the wide side instead.
  EXPECT_EQ(emitter
                ->NarrowToWide("", RowNest(4), std::nullopt, RowNest(4), {}, {},
                               0, instruction)
                .message(),
            "Default/last access bytes must be specified for NM loops in "
            "narrow to wide.");
  LoopNest narrow = RowNest(4);
  // The first number is the default access size and the second the size of the last access. The
  // mask pair that follows uses the same order.
  narrow.SetAttribute16(64, 32);
  ASSERT_TRUE(narrow.SetAttribute(tiles::kNarrowToWideMaskKind, {3, 1}).ok());
  EXPECT_EQ(emitter
                ->NarrowToWide("", narrow, std::nullopt, RowNest(4), {}, {}, 0,
                               instruction)
                .message(),
            "Default/last access bytes must be specified for WM loops in "
            "narrow to wide.");
  LoopNest wide = RowNest(4);
  // With a single size there is no separate last access to describe; 256 is what the write stream
  // must show as its default.
  wide.SetAttribute16(256);
  wide.address_mode = 2;
  ASSERT_TRUE(
      emitter
          ->NarrowToWide("", narrow, std::nullopt, wide, {}, {}, 0, instruction)
          .ok());
  const isa::DmaInstructionProto& dma = instruction.dma();
  // The two entries are the loops of the wide nest, row and block.
  EXPECT_EQ(dma.narrow_to_wide_wide_form().wide_nest_size(), 2);
  // The values all differ so that a swap would show: mask values 3 and 1 go to the wide form,
  // narrow sizes 64 and 32 to the read stream, and the wide size 256 to the write stream.
  EXPECT_EQ(dma.narrow_to_wide_wide_form().default_block_value(), 3u);
  EXPECT_EQ(dma.narrow_to_wide_wide_form().last_block_value(), 1u);
  EXPECT_EQ(dma.read().block_range().default_block_value(), 64);
  EXPECT_EQ(dma.read().block_range().last_block_value(), 32);
  EXPECT_EQ(dma.write().block_range().default_block_value(), 256);
}

TEST(NarrowWideTest, HighBandwidthChipsRefuseAlternateRows) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_wide_parallelism(2);
  EmitterOver emitter(chip);
  LoopNest narrow = RowNest(4);
  // A last access of 64 bytes against a default of 128 makes an alternate row size, which a chip
  // with parallelism 2 refuses in both directions.
  narrow.SetAttribute16(128, 64);
  isa::InstructionProto n2w;
  EXPECT_EQ(
      emitter
          ->NarrowToWide("", narrow, std::nullopt, RowNest(4), {}, {}, 0, n2w)
          .code(),
      absl::StatusCode::kFailedPrecondition);
  // rows_per_access is already written when the refusal comes back, so a failed call can leave a
  // partly filled instruction. Check the status before using the message.
  EXPECT_EQ(n2w.dma().narrow_wide().rows_per_access(), 2);
  isa::InstructionProto w2n;
  EXPECT_EQ(
      emitter->WideToNarrow("", RowNest(4), narrow, {}, {}, w2n).message(),
      "Alternate rows not allowed in high bandwidth WideToNarrow.");
  // In this direction the refusal comes before the read stream is filled.
  EXPECT_FALSE(w2n.dma().has_read());

  // Equal sizes mean there is no alternate row, so the same nest now passes.
  narrow.SetAttribute16(128, 128);
  isa::InstructionProto whole;
  ASSERT_TRUE(
      emitter->WideToNarrow("", RowNest(4), narrow, {}, {}, whole).ok());
  EXPECT_EQ(whole.dma().narrow_wide().rows_per_access(), 2);
}

// Without the wide form a narrow-wide stream addresses narrow memory in
// rows, whatever the nest says: 62720 bytes gathered on one tile (a
// 7 x 7 x 1280 tensor) are 15680 rows and pass, while the same walk counted
// in bytes is past the last row, 49151.
TEST(NarrowWideTest, NarrowReachCountsNarrowRows) {
  EmitterOver emitter;
  LoopNest rows;
  rows.has_geometry = true;
  rows.row_width = 4;
  rows.address_mode = 2;
  // One tile position holds 1280 bytes, which is 320 rows of 4 bytes. The outer loop steps by 320
  // for 49 positions, so the highest row is 49 * 320 - 1 = 15679.
  rows.AddLoop(NestLoop("z", 0, 320, 1, true));
  rows.AddLoop(NestLoop("xy", 0, 49 * 320, 320, true));
  isa::InstructionProto to_narrow;
  ASSERT_TRUE(
      emitter->WideToNarrow("", RowNest(4), rows, {}, {}, to_narrow).ok());
  isa::InstructionProto from_narrow;
  ASSERT_TRUE(emitter
                  ->NarrowToWide("", rows, std::nullopt, RowNest(4), {}, {}, 0,
                                 from_narrow)
                  .ok());

  LoopNest bytes;
  bytes.has_geometry = true;
  bytes.row_width = 4;
  // The same data is walked one byte per step and without address mode 2. The highest index is 49
  // * 1280 - 1 = 62719, and each index still counts as a row.
  bytes.AddLoop(NestLoop("z", 0, 1280, 1, true));
  bytes.AddLoop(NestLoop("xy", 0, 49 * 1280, 1280, true));
  isa::InstructionProto past_the_end;
  // The reach check ends the process instead of returning a status, so the call has to run in the
  // child process of a death test. The cast drops a status that is not reached.
  EXPECT_EXIT(
      (void)emitter->WideToNarrow("", RowNest(4), bytes, {}, {}, past_the_end),
      ::testing::ExitedWithCode(1), "outside its memory");
}

TEST(NarrowWideTest, OptionValueNeedsTheChipsOption) {
  EmitterOver emitter;
  isa::InstructionProto instruction;
  // The 7 is the option value and the 3 the element kind of the wide nest. The default chip lacks
  // the option, so the call fails with an internal error rather than dropping the value silently.
  EXPECT_EQ(emitter
                ->NarrowToWide("", RowNest(4), 7, RowNest(4, 64, 3), {}, {}, 0,
                               instruction)
                .code(),
            absl::StatusCode::kInternal);
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_to_wide_option(true);
  // The nests and the value stay the same and the chip alone changes, so the earlier refusal is
  // shown to depend on the chip's option.
  EmitterOver optioned(chip);
  ASSERT_TRUE(optioned
                  ->NarrowToWide("", RowNest(4), 7, RowNest(4, 64, 3), {}, {},
                                 0, instruction)
                  .ok());
  EXPECT_TRUE(instruction.dma().narrow_wide().option_part().enabled());
  EXPECT_EQ(instruction.dma().narrow_wide().option_part().value(), 7);
}

TEST(MeshTest, TwoHalvesFormOneTransfer) {
  EmitterOver emitter;
  isa::InstructionProto instruction;
  // The first half fills the mesh part and leaves the read stream unset, so the instruction is not
  // a complete transfer until MeshDma has run on it.
  ASSERT_TRUE(
      emitter->ForwardOrMesh("concat", 2, RowNest(4), instruction, {}, {})
          .ok());
  EXPECT_EQ(instruction.name(), "concat::Mesh::2");
  EXPECT_FALSE(instruction.dma().mesh().forward());
  EXPECT_FALSE(instruction.dma().mesh().has_byte_list());
  EXPECT_FALSE(instruction.dma().has_read());
  // The second half works on the same instruction: it adds the read and write streams and replaces
  // the name, so the final name carries MeshDMA and not Mesh. The number passed, 2, ends both
  // names.
  ASSERT_TRUE(emitter->MeshDma("concat", 2, RowNest(4), instruction, {}).ok());
  EXPECT_EQ(instruction.name(), "concat::MeshDMA::2");
  EXPECT_TRUE(instruction.dma().has_read());
  EXPECT_TRUE(instruction.dma().has_write());

  // Each entry becomes one byte, the first one lowest: 1, 0, 1, 1 gives 01 01 00 01 read from the
  // top byte down. Without a mask, as above, the byte list is absent rather than zero.
  const std::vector<uint8_t> mask = {1, 0, 1, 1};
  isa::InstructionProto masked;
  ASSERT_TRUE(
      emitter->ForwardOrMesh("m", 0, RowNest(4), masked, mask, {}).ok());
  EXPECT_TRUE(masked.dma().mesh().has_byte_list());
  EXPECT_EQ(static_cast<uint32_t>(masked.dma().mesh().byte_list_value()),
            0x01010001u);
  // Immediate fills pass whole bytes (a multiplier's four bytes), the
  // first one lowest.
  const std::vector<uint8_t> word = {0x12, 0x34, 0x56, 0xF8};
  isa::InstructionProto filled;
  ASSERT_TRUE(
      emitter->ForwardOrMesh("m", 0, RowNest(4), filled, word, {}).ok());
  // The cast compares the bits as unsigned. With 0xF8 as the top byte, the same 32 bits read as a
  // signed number would be negative.
  EXPECT_EQ(static_cast<uint32_t>(filled.dma().mesh().byte_list_value()),
            0xF8563412u);
}

TEST(MeshTest, ForwardingFollowsTheNestAndTheChip) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tile_mesh(true);
  EmitterOver forwarding(chip);
  LoopNest nest = RowNest(4);
  // Forwarding is set to false explicitly. On a chip with the tile mesh the field is then written
  // as false, so presence and value are checked separately.
  nest.forward = false;
  isa::InstructionProto receive;
  ASSERT_TRUE(forwarding->ForwardOrMesh("c", 1, nest, receive, {}, {}).ok());
  EXPECT_EQ(receive.name(), "c::Mesh::1");
  EXPECT_TRUE(receive.dma().mesh().has_forward());
  EXPECT_FALSE(receive.dma().mesh().forward());

  nest.forward = true;
  isa::InstructionProto forward;
  ASSERT_TRUE(forwarding->ForwardOrMesh("c", 1, nest, forward, {}, {}).ok());
  // The forward setting of the nest also picks the middle part of the name, Forward instead of
  // Mesh.
  EXPECT_EQ(forward.name(), "c::Forward::1");
  EXPECT_TRUE(forward.dma().mesh().forward());

  // The default chip has no tile mesh, so a nest that asks to forward is refused rather than
  // emitted as a receive.
  EmitterOver plain;
  isa::InstructionProto refused;
  EXPECT_EQ(plain->ForwardOrMesh("c", 1, nest, refused, {}, {}).message(),
            "Forwarding not supported by HW");
}

// The sync-flag loop field of a mesh stream has no value past its last
// level: a wait once per walk of a nest that fills every level goes on the
// outermost loop and stops counting; a shorter nest keeps the walk's own
// position, which its unused levels leave free.
TEST(MeshTest, AWaitOnTheWholeWalkOfAFullNestMovesInAndStopsCounting) {
  EmitterOver emitter;
  // The level count is read from the emitter's own table for this stream, so the nests below stay
  // exactly full, or one short, if that count changes.
  const int32_t levels = emitter->prologue_tables()[0].loop_levels;
  for (const int32_t loops : {levels, levels - 1}) {
    SCOPED_TRACE(loops);
    LoopNest nest;
    nest.has_geometry = true;
    for (int i = 0; i < loops; ++i) {
      // Each loop runs twice and steps by the whole span of the loops inside it: 0 to 2 by 1, 0 to
      // 4 by 2, 0 to 8 by 4. The walk covers consecutive rows without overlap at whatever depth is
      // needed.
      nest.AddLoop(NestLoop("l" + std::to_string(i), 0, 2 << i, 1 << i, true));
    }
    // Position `loops` is one past the last loop, which stands for the walk as a whole.
    nest.MarkPosition(loops, tiles::kPosition3Kind);
    // first_value ends up as the flag's initial value and second_value as its increment per pass
    // of the marked loop.
    const SyncFlagAccess wait{.counter = 5,
                              .kind = 1,
                              .first_value = 1,
                              .second_value = 1,
                              .loop_attribute = tiles::kPosition3Kind};
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->ForwardOrMesh("", 3, nest, instruction, {},
                                    absl::MakeConstSpan(&wait, 1))
                    .ok());
    // Both halves get the same wait, one for each side of the DMA, so the loop rule is checked on
    // both sync lists.
    ASSERT_TRUE(
        emitter
            ->MeshDma("", 3, nest, instruction, absl::MakeConstSpan(&wait, 1))
            .ok());
    const bool full = loops == levels;
    for (const auto* syncs : {&instruction.dma().write_sync_flags(),
                              &instruction.dma().read_sync_flags()}) {
      ASSERT_EQ(syncs->size(), 1);
      // Both cases expect the same index: the full nest moves in to levels - 1, and the shorter
      // nest has levels - 1 loops, so its whole-walk position is that number too. The increment
      // below is what tells them apart, 0 for the full nest and 1 for the shorter one.
      EXPECT_EQ(syncs->Get(0).loop_index(),
                static_cast<uint32_t>(full ? levels - 1 : loops));
      EXPECT_EQ(syncs->Get(0).increment(), full ? 0u : 1u);
      // Moving the wait inward does not touch its starting value; just the counting stops.
      EXPECT_EQ(syncs->Get(0).initial_value(), 1);
    }
  }
}

TEST(WideToNluTest, NonLinearUnitDescriptor) {
  EmitterOver emitter;
  LoopNest write = RowNest(4);
  isa::InstructionProto instruction;
  ASSERT_TRUE(
      emitter->WideToNlu("sb", RowNest(4), write, 0, {}, {}, instruction).ok());
  EXPECT_EQ(instruction.name(), "sb::WideToNLU");
  const isa::DmaInstructionProto& dma = instruction.dma();
  EXPECT_EQ(dma.dma_opcode(), 5);
  // This bit separates the move from WideToNarrow, which uses the same opcode.
  EXPECT_TRUE(dma.narrow_wide().wide_to_narrow_option());
  EXPECT_FALSE(dma.narrow_wide().narrow_inner_loop_index());
  EXPECT_FALSE(dma.narrow_wide().narrow_second_mode());
  // Without a row-transfer loop completion names the write side's loop
  // count.
  EXPECT_EQ(dma.narrow_wide().wide_memory_load_store_loop_id(), 2);
  EXPECT_EQ(dma.read_sync_flags_size(), 0);
  EXPECT_EQ(dma.write_sync_flags_size(), 0);

  // The write nest's row-transfer loop names the descriptor's loop; each
  // side's accesses stay on their side, with the sync index given.
  write.MarkPosition(1, tiles::kRowTransferKind);
  const SyncFlagAccess read_wait{.counter = 11,
                                 .kind = 1,
                                 .first_value = 2,
                                 .loop_attribute = tiles::kRowTransferKind};
  const SyncFlagAccess write_wait{.counter = 12,
                                  .kind = 1,
                                  .first_value = 3,
                                  .loop_attribute = tiles::kRowTransferKind};
  LoopNest read = RowNest(4);
  // The read nest marks loop 0 and the write nest loop 1, and the counters are 11 and 12, so an
  // access resolved against the wrong nest or put on the wrong side would show.
  read.MarkPosition(0, tiles::kRowTransferKind);
  isa::InstructionProto synced;
  ASSERT_TRUE(emitter
                  ->WideToNlu("sb", read, write, 0,
                              absl::MakeConstSpan(&read_wait, 1),
                              absl::MakeConstSpan(&write_wait, 1), synced)
                  .ok());
  const isa::DmaInstructionProto& both = synced.dma();
  // The descriptor follows the write nest's mark, 1, and not the read nest's, 0.
  EXPECT_EQ(both.narrow_wide().wide_memory_load_store_loop_id(), 1);
  ASSERT_EQ(both.read_sync_flags_size(), 1);
  ASSERT_EQ(both.write_sync_flags_size(), 1);
  EXPECT_EQ(both.read_sync_flags(0).stream_side(), 0u);
  EXPECT_EQ(both.write_sync_flags(0).stream_side(), 1u);
  EXPECT_EQ(both.read_sync_flags(0).loop_index(), 0u);
  EXPECT_EQ(both.write_sync_flags(0).loop_index(), 1u);
  EXPECT_EQ(both.read_sync_flags(0).flag().tile_flag(), 11);
  EXPECT_EQ(both.write_sync_flags(0).flag().tile_flag(), 12);

  // With two banks the sync index picks the bank: an access of bank 1 is
  // banked at index 1, one of bank 0 names its bank.
  ChipConfig two_banks = isa::testing::FirstGenerationChip();
  // Banks come from the threads per tile, so the chip needs two of them before a sync index of 1
  // can pick a bank.
  two_banks.mutable_tile_config()->set_threads_per_tile(2);
  EmitterOver banked(two_banks);
  SyncFlagAccess bank_one = read_wait;
  bank_one.bank = 1;
  SyncFlagAccess bank_zero = write_wait;
  bank_zero.bank = 0;
  isa::InstructionProto second;
  ASSERT_TRUE(banked
                  ->WideToNlu("sb", read, write, 1,
                              absl::MakeConstSpan(&bank_one, 1),
                              absl::MakeConstSpan(&bank_zero, 1), second)
                  .ok());
  // The sync index passed is 1. The read access of bank 1 matches it and is banked, while the
  // write access of bank 0 does not.
  EXPECT_TRUE(second.dma().read_sync_flags(0).banked());
  EXPECT_FALSE(second.dma().write_sync_flags(0).banked());
}

TEST(NarrowToNarrowTest, FillsAndBytesPerIteration) {
  EmitterOver emitter;
  LoopNest read = RowNest(4);
  LoopNest write = RowNest(4);
  isa::InstructionProto refused;
  // Both sizes are missing and the input side is reported first. Setting the read nest's size
  // moves the refusal to the output side.
  EXPECT_EQ(emitter->NarrowToNarrow("c", read, write, refused, 0, 0, {}, {})
                .message(),
            "input bytes per iteration not set");
  read.SetAttribute16(4);
  EXPECT_EQ(emitter->NarrowToNarrow("c", read, write, refused, 0, 0, {}, {})
                .message(),
            "output bytes per iteration not set");
  write.SetAttribute16(8);
  // This mark on the write nest is the source of the fill's loop index, 1.
  write.MarkPosition(1, tiles::kNarrowToNarrowKind);
  // One fill to try: its kind, the value passed in, and the pattern and element width expected
  // from them.
  struct Case {
    int32_t kind;
    uint16_t value;
    uint32_t pattern;
    bool two_bytes;
  };
  // A one-byte fill is doubled to cover 16 bits: 0x5A becomes 0x5A5A, which is 23130. A two-byte
  // value such as 0x1234 passes unchanged and sets the two-byte flag.
  for (const Case& c :
       {Case{1, 0x5A, 23130, false}, Case{2, 0x1234, 0x1234, true}}) {
    isa::InstructionProto fill;
    ASSERT_TRUE(
        emitter->NarrowToNarrow("c", read, write, fill, c.value, c.kind, {}, {})
            .ok());
    const isa::DmaInstructionField14Proto& part = fill.dma().narrow_to_narrow();
    EXPECT_EQ(fill.name(), "c::NarrowToNarrow");
    EXPECT_TRUE(part.fill());
    EXPECT_EQ(part.fill_pattern(), c.pattern);
    EXPECT_EQ(part.two_byte_elements(), c.two_bytes);
    EXPECT_EQ(part.fill_loop_index(), 1);
    EXPECT_EQ(part.input_bytes_per_iteration(), 4);
    EXPECT_EQ(part.output_bytes_per_iteration(), 8);
  }
}

TEST(NarrowToNarrowTest, AnAccessOnTheOutermostLevelMovesInAndStopsCounting) {
  EmitterOver emitter;
  // Narrow copies have their own table entry, 8, where the mesh test reads entry 0. The level
  // count must come from the stream under test.
  const int32_t levels = emitter->prologue_tables()[8].loop_levels;
  LoopNest read;
  read.has_geometry = true;
  // This nest serves as both read and write side below, so one size satisfies the checks for input
  // and output bytes.
  read.SetAttribute16(4);
  for (int i = 0; i < levels; ++i) {
    read.AddLoop(NestLoop("l" + std::to_string(i), 0, 2 << i, 1 << i, true));
  }
  // The outer access stands on the whole walk, one past the last loop, and the inner one on the
  // innermost loop. Two kinds are needed because an access finds its loop by kind.
  read.MarkPosition(levels, tiles::kPosition2Kind);
  read.MarkPosition(0, tiles::kPosition3Kind);
  const SyncFlagAccess outer{.counter = 4,
                             .kind = 1,
                             .second_value = 3,
                             .loop_attribute = tiles::kPosition2Kind};
  const SyncFlagAccess inner{.counter = 4,
                             .kind = 1,
                             .second_value = 3,
                             .loop_attribute = tiles::kPosition3Kind};
  const SyncFlagAccess both[] = {outer, inner};
  isa::InstructionProto copy;
  ASSERT_TRUE(
      emitter->NarrowToNarrow("c", read, read, copy, 0, 0, both, both).ok());
  const isa::DmaInstructionProto& dma = copy.dma();
  // Entries keep the order of the span. The first access moves in to levels - 1 and its increment
  // of 3 becomes 0; the second has a real loop and keeps both its index and its 3.
  EXPECT_EQ(dma.read_sync_flags(0).loop_index(),
            static_cast<uint32_t>(levels - 1));
  EXPECT_EQ(dma.read_sync_flags(0).increment(), 0u);
  EXPECT_EQ(dma.read_sync_flags(1).loop_index(), 0u);
  EXPECT_EQ(dma.read_sync_flags(1).increment(), 3u);
  EXPECT_EQ(dma.read_sync_flags(0).stream_side(), 0u);
  // Narrow copies name the stream side on the read list and leave it unset on the write list,
  // unlike the narrow-wide moves.
  EXPECT_FALSE(dma.write_sync_flags(0).has_stream_side());
}

TEST(RingTest, TargetsChannelsAndTiles) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_num_virtual_channels(4);
  EmitterOver emitter(chip);
  LoopNest read = RowNest(4);
  read.SetAttribute16(512, 256);
  read.unit_size = 4;
  // The channels are listed by number and come out as one flag per channel of the chip: with four
  // channels, 0 and 2 give true, false, true, false.
  const int32_t channels[] = {0, 2};
  isa::InstructionProto to_ring;
  ASSERT_TRUE(
      emitter->NarrowToRing("r", read, channels, TileSet(17, true), {}, to_ring)
          .ok());
  const isa::InfeedPart5Proto& part = to_ring.dma().to_ring().infeed_part5();
  EXPECT_THAT(part.virtual_channel_enables(),
              ElementsAre(true, false, true, false));
  EXPECT_EQ(part.tile_enables_size(), 17);
  // Bytes are turned into 4-byte narrow rows: 512 / 4 = 128 for the line and 256 / 4 = 64 for the
  // alternate line.
  EXPECT_EQ(part.line_size(), 128u);
  EXPECT_EQ(part.alternate_line_size(), 64u);
  // Line sizes count narrow rows also for a walk that reads bytes (a range
  // of cached rows).
  LoopNest bytes = read;
  // Dividing by unit_size would give 512 here. The expected 128 shows that the divisor is the
  // width of a narrow row and not the unit of the walk.
  bytes.unit_size = 1;
  isa::InstructionProto byte_walk;
  ASSERT_TRUE(
      emitter
          ->NarrowToRing("r", bytes, channels, TileSet(17, true), {}, byte_walk)
          .ok());
  EXPECT_EQ(byte_walk.dma().to_ring().infeed_part5().line_size(), 128u);
  EXPECT_EQ(byte_walk.dma().to_ring().infeed_part5().alternate_line_size(),
            64u);

  LoopNest write = RowNest(4);
  write.target_value = 300;
  isa::InstructionProto loops;
  ASSERT_TRUE(
      emitter->RingToWideWithLoops("r", true, write, loops, channels, {}).ok());
  EXPECT_EQ(loops.name(), "r::RingToWide");
  EXPECT_EQ(loops.dma().dma_opcode(), 3);
  EXPECT_EQ(loops.dma().from_ring().outfeed_part6().target_count(), 2u);
  EXPECT_EQ(loops.dma().from_ring().outfeed_part6().target_mode(), 1);

  tiles::RingLoopNest ring;
  // The assignment goes through the base class, so it replaces the loop part and leaves the ring
  // step counts of the derived nest alone.
  static_cast<LoopNest&>(ring) = RowNest(4);
  ring.steps_before = 1;
  ring.steps_within = 2;
  ring.steps_after = 3;
  isa::InstructionProto narrow;
  ASSERT_TRUE(
      emitter->RingToNarrow("r", false, ring, narrow, channels, {}).ok());
  EXPECT_EQ(narrow.dma().dma_opcode(), 2);
  EXPECT_EQ(narrow.dma().from_ring().row_value_first(), 1);
  EXPECT_EQ(narrow.dma().from_ring().row_value_third(), 3);
  // Without a ring-position mark the loop index is 0; the next test marks loop 1 and expects 1.
  EXPECT_EQ(narrow.dma().from_ring().write_loop_index(), 0);

  isa::InstructionProto wide;
  ASSERT_TRUE(
      emitter->WideToRing("w", RowNest(4), TileSet(17, false), 1, {}, wide)
          .ok());
  // Moves from wide memory keep their tile list in a different part of the message than moves from
  // narrow memory. The 1 passed to the call comes back as the ring option.
  EXPECT_EQ(wide.dma().to_ring().infeed_part6().tile_enables_size(), 17);
  EXPECT_EQ(wide.dma().to_ring().ring_option(), 1);
}

// The fields each ring movement takes from its nest: the loop that carries
// the line sizes, the loop of the ring position, the three ring values, and
// the ring's second producer (a slot of its own on reads onto the ring).
TEST(RingTest, FieldsTakenFromTheNests) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_num_virtual_channels(4);
  EmitterOver emitter(chip);
  const int32_t channels[] = {1};
  LoopNest read = RowNest(4);
  read.SetAttribute16(512, 256);
  read.unit_size = 4;
  read.MarkPosition(1, tiles::kAccessBytesKind);
  read.MarkPosition(1, tiles::kSecondSyncProduceKind);
  isa::InstructionProto to_ring;
  ASSERT_TRUE(
      emitter->NarrowToRing("r", read, channels, TileSet(17, true), {}, to_ring)
          .ok());
  // The loop is given as a bit mask and not as an index: a mark on loop 1 sets bit 1, which is 2.
  EXPECT_EQ(to_ring.dma().to_ring().infeed_part5().line_loop_mask(), 2u);
  // The second producer sits at index 1, so the list must hold two entries before it is read.
  ASSERT_GE(to_ring.dma().read().sync_producers_size(), 2);
  EXPECT_TRUE(to_ring.dma().read().sync_producers(1).enabled());
  EXPECT_EQ(to_ring.dma().read().sync_producers(1).producer_loop_index(), 1);

  ChipConfig plain = isa::testing::FirstGenerationChip();
  EmitterOver plain_emitter(plain);
  LoopNest wide = RowNest(4);
  wide.MarkPosition(0, tiles::kSecondSyncProduceKind);
  isa::InstructionProto from_wide;
  ASSERT_TRUE(
      plain_emitter->WideToRing("w", wide, TileSet(17, false), 0, {}, from_wide)
          .ok());
  ASSERT_GE(from_wide.dma().read().sync_producers_size(), 2);
  // The producer's loop is 0 here, which is also what an unset field returns, so the enabled flag
  // is the check that proves the mark was used.
  EXPECT_TRUE(from_wide.dma().read().sync_producers(1).enabled());
  EXPECT_EQ(from_wide.dma().read().sync_producers(1).producer_loop_index(), 0);

  tiles::RingLoopNest ring;
  static_cast<LoopNest&>(ring) = RowNest(4);
  ring.steps_before = 1;
  ring.steps_within = 2;
  ring.steps_after = 3;
  // This mark sets write_loop_index, while the three step counts go in order to the first, second
  // and third row value.
  ring.MarkPosition(1, tiles::kRingPositionKind);
  isa::InstructionProto narrow;
  ASSERT_TRUE(
      emitter->RingToNarrow("r", false, ring, narrow, channels, {}).ok());
  const isa::DmaInstructionField12Proto& part = narrow.dma().from_ring();
  EXPECT_EQ(part.row_value_first(), 1);
  EXPECT_EQ(part.row_value_second(), 2);
  EXPECT_EQ(part.row_value_third(), 3);
  EXPECT_EQ(part.write_loop_index(), 1);
}

// A ring-to-narrow write sync on the level the prologue counts moves one
// loop in and stops counting, as narrow copies do.
TEST(RingTest, RingToNarrowSyncsFollowTheLoopCountRule) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_num_virtual_channels(4);
  EmitterOver emitter(chip);
  const int32_t levels = emitter->prologue_tables()[4].loop_levels;
  tiles::RingLoopNest write;
  write.has_geometry = true;
  write.row_width = 64;
  for (int i = 0; i < levels; ++i) {
    write.AddLoop(NestLoop("l" + std::to_string(i), 0, 2 << i, 1 << i, true));
  }
  // The mark is one past the last of `levels` loops, so the access covers the whole walk of a full
  // nest.
  write.MarkPosition(levels, tiles::kPosition2Kind);
  const SyncFlagAccess outer{.counter = 4,
                             .kind = 1,
                             .second_value = 3,
                             .loop_attribute = tiles::kPosition2Kind};
  const int32_t channels[] = {0};
  isa::InstructionProto narrow;
  // The braces build a span over the one local access, which has to live until the call returns.
  ASSERT_TRUE(
      emitter->RingToNarrow("r", true, write, narrow, channels, {&outer, 1})
          .ok());
  ASSERT_EQ(narrow.dma().write_sync_flags_size(), 1);
  EXPECT_EQ(narrow.dma().write_sync_flags(0).loop_index(),
            static_cast<uint32_t>(levels - 1));
  EXPECT_EQ(narrow.dma().write_sync_flags(0).increment(), 0u);
  EXPECT_EQ(narrow.dma().write_sync_flags(0).stream_side(), 1u);
}

// An indexed load copies elements of the read's size through three index
// registers.
TEST(IndexedLoadTest, RegistersAndElementSize) {
  EmitterOver emitter;
  LoopNest read = RowNest(4);
  // Two bytes are set on the read nest alone. Input and output sizes and the two-byte flag must
  // all follow it, since the write nest gives no size of its own.
  read.element_bytes = 2;
  isa::InstructionProto load;
  ASSERT_TRUE(emitter->IndexedLoad("i", read, RowNest(4), 5, 6, 7, load).ok());
  const isa::DmaInstructionField14Proto& part = load.dma().narrow_to_narrow();
  EXPECT_EQ(load.name(), "i::IndexedLoad");
  EXPECT_EQ(part.index_register_a(), 5u);
  EXPECT_EQ(part.index_register_b(), 6u);
  EXPECT_EQ(part.index_register_c(), 7u);
  EXPECT_EQ(part.index_mode(), 2);
  EXPECT_TRUE(part.two_byte_elements());
  EXPECT_EQ(part.input_bytes_per_iteration(), 2);
  EXPECT_EQ(part.output_bytes_per_iteration(), 2);
}

// An infeed's stream wraps at the size of the memory it reads: the
// parameter memory for wide memory, the activation memory for narrow
// memory, nothing for scalar memory.
TEST(InfeedTest, StreamsWrapAtTheirSourceMemory) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // The two memories get different sizes, and the base of 5000 lies between them. It wraps at 4096
  // but not at 32768, so a stream using the wrong size would show.
  chip.mutable_scalar_core()->set_parameter_memory_rows(4096);
  chip.mutable_scalar_core()->set_activation_memory_rows(32768);
  EmitterOver emitter(chip);
  LoopNest nest = RowNest(4);
  nest.base = 5000;
  struct Case {
    isa::InfeedTypeProto source;
    uint32_t base;
  };
  Case cases[3];
  cases[0].source.mutable_wide_memory();
  // Masking with 4095 keeps the remainder of a division by 4096: 5000 - 4096 = 904.
  cases[0].base = 5000 & 4095;
  cases[1].source.mutable_narrow_memory();
  cases[1].base = 5000;
  cases[2].source.mutable_scalar_memory();
  cases[2].base = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.type_case());
    LoopNest lines = nest;
    lines.SetAttribute16(256);
    isa::InstructionProto infeed;
    ASSERT_TRUE(emitter
                    ->ScalarCoreToRing("i", c.source, lines, {0}, std::nullopt,
                                       1, {}, infeed)
                    .ok());
    EXPECT_EQ(infeed.infeed().traversal().base_address(), c.base);
  }
}

// A sync on the whole infeed walk moves onto its outermost loop and stops
// counting.
TEST(InfeedTest, ASyncOnTheWholeWalkMovesInAndStopsCounting) {
  EmitterOver emitter;
  const int32_t levels = emitter->prologue_tables()[5].loop_levels;
  LoopNest nest;
  nest.has_geometry = true;
  nest.row_width = 64;
  nest.SetAttribute16(256);
  for (int i = 0; i < levels; ++i) {
    nest.AddLoop(NestLoop("l" + std::to_string(i), 0, 2 << i, 1 << i, true));
  }
  // The infeed also moves a whole-walk access in to loop levels - 1 and writes an increment of 0
  // in place of 3.
  nest.MarkPosition(levels, tiles::kPosition2Kind);
  const SyncFlagAccess whole{.counter = 4,
                             .kind = 1,
                             .second_value = 3,
                             .loop_attribute = tiles::kPosition2Kind};
  isa::InfeedTypeProto scalar;
  scalar.mutable_scalar_memory();
  isa::InstructionProto infeed;
  ASSERT_TRUE(emitter
                  ->ScalarCoreToRing("i", scalar, nest, {0}, std::nullopt, 1,
                                     {&whole, 1}, infeed)
                  .ok());
  ASSERT_EQ(infeed.infeed().sync_flag_configs_size(), 1);
  EXPECT_EQ(infeed.infeed().sync_flag_configs(0).loop_index(),
            static_cast<uint32_t>(levels - 1));
  EXPECT_EQ(infeed.infeed().sync_flag_configs(0).increment(), 0u);
}

TEST(HostToScalarCoreTest, TheStreamWrapsAtTheQueueSize) {
  EmitterOver emitter;
  LoopNest nest = RowNest(4);
  // 33000 is 232 past 32768, which is where the expected base of 232 comes from.
  nest.base = 33000;
  isa::InstructionProto watcher;
  ASSERT_TRUE(emitter->HostToScalarCore("h", 1, nest, watcher, {}).ok());
  EXPECT_EQ(watcher.name(), "h::HostToScalarCore");
  EXPECT_EQ(watcher.sync_watcher().traversal().base_address(), 232u);
  // The nest has two loops, yet the stream carries three, so code that reads this list must not
  // assume it matches the nest's length.
  EXPECT_EQ(watcher.sync_watcher().traversal().loops_size(), 3);
}

TEST(HostToScalarCoreDeathTest, QueueSizeOfThreeThousandIsFatal) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // 3000 is not a power of two, so addresses cannot be wrapped at it by masking with the size
  // minus one, as they can for 4096.
  chip.mutable_scalar_core()->set_parameter_memory_rows(3000);
  EmitterOver emitter(chip);
  isa::InstructionProto watcher;
  // The emitter itself is built without trouble outside the death test; the process ends inside
  // the call, so no status reaches the caller. IgnoreError marks that status as deliberately
  // unused.
  EXPECT_EXIT(
      emitter->HostToScalarCore("h", 0, RowNest(4), watcher, {}).IgnoreError(),
      ::testing::ExitedWithCode(1), "");
}

TEST(OutfeedTest, TargetsOfTheFamily) {
  EmitterOver emitter;
  LoopNest nest = RowNest(4);
  // The same target value goes to two calls. OutfeedToHost writes it as the global word address,
  // while OutfeedFromRing leaves that field absent.
  nest.target_value = 96;
  isa::InstructionProto host;
  ASSERT_TRUE(emitter->OutfeedToHost("o", nest, {1}, {}, host).ok());
  EXPECT_EQ(host.name(), "o::RingToScalarCore");
  EXPECT_EQ(host.outfeed().global_word_address(), 96);
  EXPECT_TRUE(host.outfeed().outfeed_type().has_first_type());
  // One channel is requested, but the list has an entry for each of the default chip's 8 channels.
  EXPECT_EQ(host.outfeed().channel_sources().virtual_channel_enables_size(), 8);
  EXPECT_EQ(host.outfeed().flag_list_size(), 6);

  isa::InstructionProto ring;
  ASSERT_TRUE(emitter->OutfeedFromRing("o", nest, {}, 1, ring).ok());
  EXPECT_EQ(ring.outfeed().valid_line_size(), 64);
  // The mode flag is the 1 passed to the call.
  EXPECT_EQ(ring.outfeed().mode_flag(), 1);
  EXPECT_FALSE(ring.outfeed().has_global_word_address());

  isa::InstructionProto buffer;
  ASSERT_TRUE(emitter->OutfeedFromBuffer("o", nest, {}, buffer).ok());
  EXPECT_TRUE(buffer.outfeed().outfeed_type().has_second_type());
}

TEST(InfeedTest, LineSizesBySource) {
  EmitterOver emitter;
  isa::InfeedTypeProto wide;
  wide.mutable_wide_memory();
  isa::InstructionProto from_wide;
  // The nest sets no access size. From wide memory this is allowed: line and alternate line both
  // take 64 and no loop is masked. The single infeed further down refuses such a nest.
  ASSERT_TRUE(emitter
                  ->ScalarCoreToRing("i", wide, RowNest(4), {0}, std::nullopt,
                                     1, {}, from_wide)
                  .ok());
  const isa::InfeedPart5Proto& part = from_wide.infeed().channel_targets();
  EXPECT_EQ(part.line_size(), 64u);
  EXPECT_EQ(part.alternate_line_size(), 64u);
  EXPECT_EQ(part.line_loop_mask(), 0u);
  // Passing no tile set records the mask as absent, 1; the later call with 16 tiles expects 0.
  EXPECT_EQ(from_wide.infeed().tile_mask_absent(), 1);

  // Rows narrower than the ring go out one to a line.
  LoopNest rows = RowNest(4);
  rows.SetAttribute16(64);
  isa::InstructionProto narrow_lines;
  ASSERT_TRUE(emitter
                  ->ScalarCoreToRing("i", wide, rows, {0}, std::nullopt, 1, {},
                                     narrow_lines)
                  .ok());
  const isa::InfeedPart5Proto& narrow = narrow_lines.infeed().channel_targets();
  // 64 bytes are 16 narrow words of 4 bytes. With one size given, the alternate line equals the
  // line.
  EXPECT_EQ(narrow.line_size(), 16u);
  EXPECT_EQ(narrow.alternate_line_size(), 16u);
  EXPECT_EQ(narrow.line_loop_mask(), 0u);

  isa::InfeedTypeProto scalar;
  scalar.mutable_scalar_memory();
  LoopNest nest = RowNest(4);
  nest.SetAttribute16(256, 128);
  isa::InstructionProto from_scalar;
  ASSERT_TRUE(emitter
                  ->ScalarCoreToRing("i", scalar, nest, {}, TileSet(16, true),
                                     1, {}, from_scalar)
                  .ok());
  // The sizes are divided by 4 here as well: 256 gives 64 and the alternate 128 gives 32.
  EXPECT_EQ(from_scalar.infeed().channel_targets().line_size(), 64u);
  EXPECT_EQ(from_scalar.infeed().channel_targets().alternate_line_size(), 32u);
  EXPECT_EQ(from_scalar.infeed().tile_mask_absent(), 0);

  EXPECT_EQ(from_scalar.infeed().flag_list_size(), 6);
  LoopNest marked = nest;
  marked.MarkPosition(1, tiles::kAccessBytesKind);
  isa::InstructionProto masked;
  ASSERT_TRUE(emitter
                  ->ScalarCoreToRing("i", scalar, marked, {}, TileSet(16, true),
                                     1, {}, masked)
                  .ok());
  // The access-bytes mark on loop 1 becomes bit 1 of the mask, so 2 is expected.
  EXPECT_EQ(masked.infeed().channel_targets().line_loop_mask(), 2u);

  isa::InstructionProto single;
  // The nest still has its alternate size of 128, which ScalarCoreToRing accepted. The single
  // infeed has just one line size, so it refuses the nest rather than ignoring the second value.
  EXPECT_EQ(
      emitter->ScalarCoreToRingInfeed("i", scalar, {}, nest, 0, 1, {}, single)
          .message(),
      "Alternate line size not allowed");
  isa::InstructionProto missing;
  EXPECT_EQ(emitter
                ->ScalarCoreToRingInfeed("i", scalar, {}, RowNest(4), 0, 1, {},
                                         missing)
                .message(),
            "Valid line size required");
}

// The single infeed counts its line in wide-memory cells (not narrow
// words), raises the ring flag it is given and targets the tiles listed.
TEST(InfeedTest, TheSingleInfeedsLineRingFlagAndTiles) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Cells of 8 bytes make the two ways of counting differ: 256 bytes are 32 cells but 64 narrow
  // words, so the wrong divisor would show.
  chip.mutable_tile_config()->set_wide_memory_bytes_per_cell(8);
  EmitterOver emitter(chip);
  isa::InfeedTypeProto scalar;
  scalar.mutable_scalar_memory();
  LoopNest nest = RowNest(4);
  nest.SetAttribute16(256);
  struct Case {
    int32_t ring_flag;
    TileSet tiles;
  };
  // The first case has no ring flag and no tiles. The second has both, with an uneven tile pattern
  // so that order matters as well as count.
  for (const Case& c : {Case{0, {}}, Case{1, {true, false, false, true}}}) {
    SCOPED_TRACE(c.ring_flag);
    isa::InstructionProto instruction;
    ASSERT_TRUE(emitter
                    ->ScalarCoreToRingInfeed("i", scalar, c.tiles, nest,
                                             c.ring_flag, 1, {}, instruction)
                    .ok());
    const isa::InfeedProto& infeed = instruction.infeed();
    EXPECT_EQ(instruction.name(), "i::ScalarCoreToRing");
    EXPECT_EQ(infeed.valid_line_size(), 256 / 8);
    EXPECT_EQ(infeed.ring_flag(), c.ring_flag);
    EXPECT_EQ(infeed.channel(), 1);
    // An empty tile set must leave the whole target message out, not write one with an empty list.
    EXPECT_EQ(infeed.has_ring_targets(), !c.tiles.empty());
    // The repeated field is copied back into a TileSet so it can be compared entry by entry. For
    // the case without tiles, the absent message reads as an empty list and still matches.
    const TileSet targets(infeed.ring_targets().tile_enables().begin(),
                          infeed.ring_targets().tile_enables().end());
    EXPECT_EQ(targets, c.tiles);
  }
}

}  // namespace
}  // namespace korvex::emit
