/*
 * Pins the numbers that an InstructionFormat derives from a chip configuration: address widths,
 * loop counts, stream kinds, sync budgets and layout codes. Most expectations come from the
 * embedded first-generation format. Where two derivations give equal results there, a test edits
 * one or two configuration fields through EditedFormat and queries the format built from them. The
 * last test covers arguments and sizes for which the queries end the process instead of returning.
 */
#include "isa/instruction_format.h"

#include "gtest/gtest.h"
#include "isa/log2_ceiling.h"
#include "isa/testing/first_generation.h"

namespace korvex::isa {
namespace {

using ::korvex::isa::testing::EditedFormat;
using ::korvex::isa::testing::FirstGenerationFormat;

TEST(Log2CeilingTest, Values) {
  EXPECT_EQ(Log2Ceiling(1), 0);
  EXPECT_EQ(Log2Ceiling(3), 2);
  EXPECT_EQ(Log2Ceiling(4), 2);
  EXPECT_EQ(Log2Ceiling(5), 3);
  EXPECT_EQ(Log2Ceiling(32), 5);
  EXPECT_EQ(Log2Ceiling(16384), 14);
  // Log2Ceiling has no answer for 0 and returns -1, which would be unusable as a width. FieldWidth
  // turns that case, and negative counts, into 0 bits.
  EXPECT_EQ(Log2Ceiling(0), -1);
  // A field sized from an absent count is empty, never negative.
  EXPECT_EQ(FieldWidth(0), 0);
  EXPECT_EQ(FieldWidth(-3), 0);
  // 8 < 9 <= 16, so nine values need 4 bits.
  EXPECT_EQ(FieldWidth(9), 4);
}

TEST(InstructionFormatTest, WidthsAndLoopCountsOfTheEmbeddedConfig) {
  const InstructionFormat& format = *FirstGenerationFormat();
  struct Expected {
    int32_t kind;
    int32_t width;
    int32_t loops;
  };
  // Byte addresses are two bits wider than word addresses on this chip: 18 for
  // kTileByteNarrowAddressDma against 16 for kTileDma.
  for (const Expected& e : {Expected{kOutfeed, 16, 3},
                            {kScalar, 15, 3},
                            {kPopInput, 15, 3},
                            {kPrologueScalar, 20, 3},
                            {kTileDma, 16, 4},
                            {kTileByteNarrowAddressDma, 18, 4},
                            {kTileDmaNarrowMemory, 16, 6},
                            {kTileDmaMesh, 16, 4},
                            {kWideMemory, 14, 8},
                            {kNarrowMemory, 18, 8},
                            {kMainOperation, 14, 8},
                            {kGlobalIndex, 26, 8}}) {
    // EXPECT failures do not stop the loop, so the trace tells which kind a mismatch belongs to.
    SCOPED_TRACE(e.kind);
    EXPECT_EQ(format.OperandWidth(e.kind), e.width);
    EXPECT_EQ(format.TraversalLoopCount(e.kind), e.loops);
  }
  EXPECT_EQ(format.tile_count(), 16);
  EXPECT_EQ(format.instruction_memory_size(), 16384);
  EXPECT_EQ(format.AluImmediateBitOffset(), 70);
  // Serpentine ring order of the 4 x 4 array, then the scalar core.
  EXPECT_EQ(format.ring_ids(),
            (std::vector<int32_t>{0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14,
                                  13, 12, 16}));
}

TEST(InstructionFormatTest, DmaStreamKindsAndBudgets) {
  const InstructionFormat& format = *FirstGenerationFormat();
  EXPECT_EQ(format.DmaReadOperandKind(0), kTileDmaMesh);
  EXPECT_EQ(format.DmaReadOperandKind(1), kTilePrologueDma);
  EXPECT_EQ(format.DmaWriteOperandKind(3), kTilePrologueDma);
  EXPECT_EQ(format.DmaReadOperandKind(4), kTileDmaNarrowMemory);
  EXPECT_EQ(format.DmaWriteOperandKind(4), kTileDma);
  EXPECT_EQ(format.DmaWriteOperandKind(5), kTilePrologueDmaNarrowMemory);
  EXPECT_EQ(format.DmaReadOperandKind(6), kTileByteNarrowAddressDma);
  // Opcode 0 has one budget of 6 for both lists together, while opcodes 1 and 2 are asked for the
  // budget of a single side.
  EXPECT_EQ(format.DmaSharedSyncFlagBudget(0), 6);
  EXPECT_EQ(format.DmaReadSyncFlagBudget(1), 3);
  EXPECT_EQ(format.DmaWriteSyncFlagBudget(2), 3);
  EXPECT_EQ(format.DmaReadSyncFlagBudget(6), 1);
  EXPECT_TRUE(DmaSharesSyncFlagBudget(4));
  EXPECT_FALSE(DmaSharesSyncFlagBudget(6));

  // With both settings on, the read side of opcode 4 changes from kTileDmaNarrowMemory to the
  // prologue and byte-addressed kind. Its write side only gains the prologue, since byte
  // addressing does not apply there.
  auto prologue = EditedFormat([](ChipConfig& chip) {
    chip.mutable_tile_config()->set_prologue_dma_kinds(true);
    chip.mutable_tile_config()->set_byte_narrow_addressing(true);
  });
  EXPECT_EQ(prologue->DmaReadOperandKind(4),
            kTilePrologueByteNarrowAddressDmaNarrowMemory);
  EXPECT_EQ(prologue->DmaWriteOperandKind(4), kTilePrologueDma);
}

// Chips whose sizes make the widths, loop counts and kinds that the
// embedded configuration leaves equal come apart.
TEST(InstructionFormatTest, WidthsLoopCountsAndKindsOfOtherChips) {
  // Scalar streams reach the largest of the three memories: the parameter
  // memory of 65536 rows here.
  EXPECT_EQ(EditedFormat([](ChipConfig& chip) {
              // 65536 is 2^16, so row addresses need 16 bits, one more than the 15 of the embedded
              // chip.
              chip.mutable_scalar_core()->set_parameter_memory_rows(65536);
            })->OperandWidth(kScalar),
            16);
  // Outfeeds of a unified memory reach its 8-bit accesses: 2^22 bits hold
  // 2^19 of them, more than the 49152 narrow words.
  EXPECT_EQ(EditedFormat([](ChipConfig& chip) {
              // Without these edits the width is 16, enough for 49152 words because 2^15 < 49152
              // <= 2^16.
              chip.mutable_scalar_core()->set_unified_memory(true);
              chip.mutable_scalar_memory()->set_secondary_access_bits(8);
            })->OperandWidth(kOutfeed),
            19);
  EXPECT_EQ(EditedFormat([](ChipConfig& chip) {
              // The embedded chip gives mesh streams 4 loops, the same as kTileDma; 5 shows that
              // the count follows its own setting.
              chip.mutable_isa_field_widths()->set_mesh_dma_loop_count(5);
            })->TraversalLoopCount(kTileDmaMesh),
            5);
  EXPECT_FALSE(FirstGenerationFormat()->DmaKindFlag(6));
  EXPECT_TRUE(EditedFormat([](ChipConfig& chip) {
                chip.mutable_tile_config()->set_dma_type_6_flag(true);
              })->DmaKindFlag(6));
}

TEST(InstructionFormatTest, LayoutCodes) {
  EXPECT_EQ(OperandKindCode(kPrologueScalar), 3);
  EXPECT_EQ(OperandKindCode(kTilePrologueDma), 2);
  EXPECT_EQ(OperandKindCode(kMainOperation), 4);
  EXPECT_EQ(OperandKindCode(kGlobalIndex), 5);
  // Kinds 15 and 16 are the two sides of the boundary.
  EXPECT_TRUE(IsBelow16(kMainOperation));
  EXPECT_FALSE(IsBelow16(kGlobalIndex));
}

TEST(InstructionFormatDeathTest, QueriesWithoutAnAnswerEndTheProcess) {
  // Building this format has to succeed, since it happens outside EXPECT_EXIT; the exact division
  // is only demanded by a query that needs it. Ten bytes take 4 address bits but do not make a
  // whole number of words.
  auto inexact = EditedFormat([](ChipConfig& chip) {
    chip.mutable_tile_config()->set_narrow_memory_bytes(10);
  });
  // Byte-addressed kinds still answer; word-addressed ones cannot.
  EXPECT_EQ(inexact->OperandWidth(kNarrowMemory), 4);
  EXPECT_EXIT(inexact->OperandWidth(kTileDma), ::testing::ExitedWithCode(1),
              "");
  const InstructionFormat& format = *FirstGenerationFormat();
  // Kind 16 is the last one, so 17 is the first value past the width table's 17 entries.
  EXPECT_EXIT(format.OperandWidth(17), ::testing::ExitedWithCode(1), "");
  // Opcode 1 answers for its read stream but has no write stream, and opcode 2 has no read stream.
  EXPECT_EXIT(format.DmaWriteOperandKind(1), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(format.DmaReadOperandKind(2), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::isa
