/*
 * Drives the list from outside: instructions are added for chosen tiles and banks, Finalize is
 * called, and the count, order, tile enables and bank fields of the output are compared. The chip
 * has a 4 x 4 grid, so enables are vectors of 16 entries in row-major order. Several tests also
 * number the result and encode it, which checks that merged instructions are still accepted. Fatal
 * checks are tested with EXPECT_EXIT, whose statement runs in a child process and leaves the
 * parent's list and programs unchanged.
 */
#include "emit/instruction_list.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_factory.h"
#include "isa/testing/first_generation.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

constexpr int32_t kDmaOpcode = 15;
constexpr int32_t kTensorOpcode = 1;
constexpr int32_t kFenceOpcode = 26;

// The chip's complete default instruction of an opcode, not yet merged or
// numbered.
InstructionProto TileInstruction(const ChipConfig& chip, int32_t opcode) {
  InstructionProto instruction = *isa::InstructionFactory(chip).Create(opcode);
  // Finalize requires empty tile enables unless the tiles come from a register, and
  // NumberTileInstructions refuses an instruction that already has a number, so the defaults for
  // both are removed.
  instruction.clear_tile_enables();
  instruction.clear_sequence_number();
  return instruction;
}

// Copies the repeated field into a vector so that it can be compared as a whole, length included.
std::vector<bool> Enables(const InstructionProto& instruction) {
  return {instruction.tile_enables().begin(), instruction.tile_enables().end()};
}

// Numbers the merged instructions and runs them through the encoder.
void ExpectEncodes(const ChipConfig& chip,
                   std::vector<InstructionProto>& program) {
  std::vector<InstructionProto>* programs[] = {&program};
  // This leaves numbers in `program`, so a second call with the same program would be fatal.
  NumberTileInstructions(chip, /*parameter_caching=*/false, programs);
  isa::InstructionEncoder encoder(chip);
  for (const InstructionProto& instruction : program) {
    // The verifier's message is produced only when the expectation fails.
    EXPECT_TRUE(encoder.EncodeAndPad(instruction).ok())
        << encoder.verifier().Verify(instruction);
  }
}

TEST(InstructionListTest, SameInstructionOnEveryTileBecomesOne) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  InstructionList list(chip, ParallelismOptions());
  const InstructionProto dma = TileInstruction(chip, kDmaOpcode);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      // The same constant is added 16 times through the copying overload. Every tile gets bank set
      // {0}, so the single record also stays a single group.
      list.Add(0, {row, column}, {0}, dma);
    }
  }
  std::vector<InstructionProto> out;
  list.Finalize(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Enables(out[0]), std::vector<bool>(16, true));
  EXPECT_TRUE(list.empty());
  ExpectEncodes(chip, out);
}

TEST(InstructionListTest, NamesMergeButTileControlAndBucketsDoNot) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  InstructionList list(chip, ParallelismOptions());
  InstructionProto first = TileInstruction(chip, kFenceOpcode);
  first.set_name("first");
  // Differs from `first` only in name and id, neither of which is in the key. The record keeps the
  // first instruction added, so the output has the name "first" and no id.
  InstructionProto second = first;
  second.set_name("second");
  SetInstructionId(2, second);
  InstructionProto late = TileInstruction(chip, kTensorOpcode);
  InstructionProto other_register = late;
  // The base address register is part of the key, so this and `late` become two records in the
  // same bucket.
  other_register.mutable_tile_control()->set_base_address_register(3);
  // Bucket 1 is filled first and still comes last.
  list.Add(1, {0, 0}, {}, late);
  list.Add(1, {0, 1}, {}, other_register);
  list.Add(0, {0, 0}, {0}, first);
  list.Add(0, {0, 1}, {0}, second);
  std::vector<InstructionProto> out;
  list.Finalize(out);
  // Four adds give three instructions: the merged pair from bucket 0, then the two of bucket 1 in
  // the order they were added.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name(), "first");
  EXPECT_FALSE(out[0].has_id());
  std::vector<bool> tiles_0_and_1(16, false);
  tiles_0_and_1[0] = tiles_0_and_1[1] = true;
  EXPECT_EQ(Enables(out[0]), tiles_0_and_1);
  EXPECT_TRUE(out[1].has_tensor_operation());
  EXPECT_TRUE(Enables(out[1])[0]);
  EXPECT_EQ(out[2].tile_control().base_address_register(), 3);
  EXPECT_TRUE(Enables(out[2])[1]);
  ExpectEncodes(chip, out);
}

TEST(InstructionListTest, BanksSplitARecordAndSetItsBankEnables) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Two banks are needed here, since with fewer than two the bank enables of a tensor operation
  // are not written. The chip is held by value so that the shared one is not altered.
  chip.mutable_tile_config()->set_threads_per_tile(2);
  InstructionList list(chip, ParallelismOptions());
  const InstructionProto op = TileInstruction(chip, kTensorOpcode);
  list.Add(0, {0, 0}, {0}, op);
  // Same key, other bank: one record holds set 0b01 for tile 0 and 0b10 for tile 1, and Finalize
  // splits it in two.
  list.Add(0, {0, 1}, {1}, op);
  std::vector<InstructionProto> out;
  list.Finalize(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_THAT(out[0].tensor_operation().bank_enables(),
              ElementsAre(true, false));
  EXPECT_TRUE(Enables(out[0])[0]);
  EXPECT_FALSE(Enables(out[0])[1]);
  EXPECT_THAT(out[1].tensor_operation().bank_enables(),
              ElementsAre(false, true));
  EXPECT_TRUE(Enables(out[1])[1]);
  ExpectEncodes(chip, out);
  // Bank 2 equals the bank count and is the first index out of range. The empty pattern accepts
  // any error output.
  EXPECT_EXIT(list.Add(0, {0, 0}, {2}, op), ExitedWithCode(1), "");
}

TEST(InstructionListTest, ReplicationCopiesPartitionZeroTiles) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  struct Case {
    int32_t row_groups, column_groups;
    std::vector<int32_t> tiles;  // tile (1, 0) and its replicas, flat
  };
  // Tile (1, 0) has index 4. Two row groups are 2 rows apart, giving (3, 0) = 12; two column
  // groups are 2 columns apart, giving (1, 2) = 6; with both, (3, 2) = 14 joins them.
  for (const Case& c :
       {Case{2, 1, {4, 12}}, Case{1, 2, {4, 6}}, Case{2, 2, {4, 6, 12, 14}}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.row_groups << " x " << c.column_groups);
    ParallelismOptions groups;
    groups.set_row_groups(c.row_groups);
    groups.set_column_groups(c.column_groups);
    InstructionList list(chip, groups);
    // Partition 0 has 8 tiles when the grid is cut once and 4 when it is cut both ways.
    EXPECT_EQ(list.base_tiles().size(), 16u / (c.row_groups * c.column_groups));
    list.Add(0, {1, 0}, {0}, TileInstruction(chip, kDmaOpcode));
    list.ReplicateToTiles();
    std::vector<InstructionProto> out;
    list.Finalize(out);
    // Replicas receive the base tile's exact bank set, so they fall into its group and one
    // instruction covers them all.
    ASSERT_EQ(out.size(), 1u);
    std::vector<bool> expected(16, false);
    for (int32_t t : c.tiles) expected[t] = true;
    EXPECT_EQ(Enables(out[0]), expected);
  }
}

// Every kind that carries banks gets them in its own field; a tile added
// without a bank list leaves a register access as it was.
TEST(InstructionListTest, BanksReachTheFieldOfEachKind) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  InstructionProto from_ring;
  from_ring.mutable_dma()->mutable_from_ring();
  InstructionProto narrow_wide;
  narrow_wide.mutable_dma()->mutable_narrow_wide();
  InstructionProto wide_form;
  wide_form.mutable_dma()->mutable_narrow_to_wide_wide_form();
  InstructionProto spline;
  spline.mutable_spline_coefficients();
  InstructionProto access;
  // ApplyBanks demands one entry per bank with entry 0 true for a register access, so both are
  // filled in beforehand. The other kinds start empty and are grown to the bank count.
  access.mutable_tile_register_access()->add_bank_enables(true);
  access.mutable_tile_register_access()->add_bank_enables(true);
  // Reads the bank list from whichever field the instruction's kind uses; anything that matches
  // none of the earlier branches is read as a register access.
  const auto banks = [](const InstructionProto& instruction) {
    std::vector<bool> entries;
    const isa::DmaInstructionProto& dma = instruction.dma();
    if (dma.has_from_ring()) {
      entries.assign(dma.from_ring().bank_mask().begin(),
                     dma.from_ring().bank_mask().end());
    } else if (dma.has_narrow_wide()) {
      entries.assign(dma.narrow_wide().bank_mask().begin(),
                     dma.narrow_wide().bank_mask().end());
    } else if (dma.has_narrow_to_wide_wide_form()) {
      entries.assign(dma.narrow_to_wide_wide_form().bank_mask().begin(),
                     dma.narrow_to_wide_wide_form().bank_mask().end());
    } else if (instruction.has_spline_coefficients()) {
      const auto& field = instruction.spline_coefficients().bank_enables();
      entries.assign(field.begin(), field.end());
    } else {
      const auto& field = instruction.tile_register_access().bank_enables();
      entries.assign(field.begin(), field.end());
    }
    return entries;
  };
  for (const InstructionProto* instruction :
       {&from_ring, &narrow_wide, &wide_form, &spline, &access}) {
    SCOPED_TRACE(instruction->ShortDebugString());
    // A fresh list per kind keeps the expected output at two instructions, one for each bank set.
    InstructionList list(chip, ParallelismOptions());
    list.Add(0, {0, 0}, {1}, *instruction);
    list.Add(0, {0, 1}, {0, 1}, *instruction);
    std::vector<InstructionProto> out;
    list.Finalize(out);
    ASSERT_EQ(out.size(), 2u);
    // Tile 0 was added for bank 1 alone, set 0b10, and comes first because its group holds the
    // lowest tile. Tile 1 has set 0b11.
    EXPECT_THAT(banks(out[0]), ElementsAre(false, true));
    EXPECT_THAT(banks(out[1]), ElementsAre(true, true));
  }
  InstructionList list(chip, ParallelismOptions());
  list.Add(0, {0, 0}, {}, access);
  InstructionProto read = access;
  read.mutable_tile_register_access()->set_direction(isa::RANGE2_1);
  // Same tile as the line above, but the direction is part of the serialized message, so this
  // becomes a second record. Bank 1 alone would give {false, true} if it were applied; the
  // expected {true, true} shows that this direction keeps its own enables.
  list.Add(0, {0, 0}, {1}, read);
  std::vector<InstructionProto> out;
  list.Finalize(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_THAT(banks(out[0]), ElementsAre(true, true));
  EXPECT_THAT(banks(out[1]), ElementsAre(true, true));
}

// Instructions that differ only in their predicate stay apart.
TEST(InstructionListTest, PredicatesKeepInstructionsApart) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  InstructionList list(chip, ParallelismOptions());
  const InstructionProto plain = TileInstruction(chip, kDmaOpcode);
  InstructionProto predicated = plain;
  predicated.mutable_predicate()->set_register_(2);
  list.Add(0, {0, 0}, {0}, plain);
  // Bank sets are equal and the tiles differ, so two outputs can come only from the predicate's
  // part of the key.
  list.Add(0, {0, 1}, {0}, predicated);
  std::vector<InstructionProto> out;
  list.Finalize(out);
  ASSERT_EQ(out.size(), 2u);
  // Records keep insertion order, so the plain instruction is first; it must not have picked up
  // the register of the second.
  EXPECT_NE(out[0].predicate().register_(), 2);
  EXPECT_EQ(out[1].predicate().register_(), 2);
}

TEST(InstructionListTest, SequenceNumbersWrapAndSkipScalarCode) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  const InstructionProto fence = TileInstruction(chip, kFenceOpcode);
  // Exactly as many instructions as there are numbers without the top bit, so `first` ends on
  // 32767 and the next program starts again at 0.
  std::vector<InstructionProto> first(32768, fence);
  std::vector<InstructionProto> second = {fence, fence};
  // The scalar bundle lies between the two fences. It gets no number and uses none up, so the
  // fence after it has 1 rather than 2.
  second.insert(second.begin() + 1, InstructionProto());
  second[1].mutable_scalar_bundle();
  std::vector<InstructionProto>* programs[] = {&first, &second};
  NumberTileInstructions(chip, false, programs);
  EXPECT_EQ(first[0].sequence_number(), 0);
  EXPECT_EQ(first[32767].sequence_number(), 32767);
  EXPECT_EQ(second[0].sequence_number(), 0);
  EXPECT_FALSE(second[1].has_sequence_number());
  EXPECT_EQ(second[2].sequence_number(), 1);

  std::vector<InstructionProto> caching = {fence};
  std::vector<InstructionProto>* cached[] = {&caching};
  NumberTileInstructions(chip, true, cached);
  // Counter 0 combined with the top bit 32768. The counter starts anew with each call, so the
  // earlier programs have no influence.
  EXPECT_EQ(caching[0].sequence_number(), 32768);
  // The program was numbered just above, and meeting a number already set is fatal.
  EXPECT_EXIT(NumberTileInstructions(chip, true, cached), ExitedWithCode(1),
              "");
}

TEST(InstructionListDeathTest, OnlyTileInstructionsEnter) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  InstructionList list(chip, ParallelismOptions());
  InstructionProto bundle;
  bundle.mutable_scalar_bundle();
  // Bucket, tile and bank are all valid here, which leaves the instruction's kind as the reason
  // for the exit.
  EXPECT_EXIT(list.Add(0, {0, 0}, {0}, bundle), ExitedWithCode(1), "");
  InstructionProto kind25;
  kind25.mutable_kind_25();
  EXPECT_EXIT(list.Add(0, {0, 0}, {0}, kind25), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::emit
