/*
 * Checks the query functions, the one-line text form and two properties of how the protobuf schema
 * reads and writes bytes. The tests share no state: they build their messages on the spot, with
 * RegisterSlot as the helper for register-form slots. Many expectations sit at the edge of a range
 * or on an absent field, where a slip would show first. The death tests depend on Fatal ending the
 * process with exit code 1.
 */
#include "isa/instruction_queries.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "isa/enum_names.h"
#include "isa/instruction_text.h"

namespace korvex::isa {
namespace {

// Sets both registers explicitly, so the case of a missing y needs a slot built by hand, as the
// add below does.
AluSlotProto RegisterSlot(AluOpcode opcode, int32_t x, int32_t y) {
  AluSlotProto slot;
  slot.set_opcode(opcode);
  slot.set_y_is_immediate(false);
  slot.set_x_register(x);
  slot.set_y_register(y);
  return slot;
}

TEST(SwapAluOperandsTest, MirrorsComparisonsAndSwapsCommutativeOpcodes) {
  AluSlotProto less = RegisterSlot(ALU_LESS, 1, 2);
  EXPECT_TRUE(SwapAluOperands(less));
  EXPECT_EQ(less.opcode(), ALU_GREATER);
  EXPECT_EQ(less.x_register(), 2);
  EXPECT_EQ(less.y_register(), 1);

  AluSlotProto add;
  add.set_opcode(ALU_ADD);
  add.set_x_register(5);
  EXPECT_TRUE(SwapAluOperands(add));
  EXPECT_EQ(add.x_register(), 0);
  EXPECT_EQ(add.y_register(), 5);

  // Every mirrored pair, both ways; the 16-bit multiplies swap as they are.
  for (const auto& [opcode, mirror] :
       std::vector<std::pair<AluOpcode, AluOpcode>>{
           {ALU_GREATER, ALU_LESS},
           {ALU_LESS, ALU_GREATER},
           {ALU_GREATER_EQUAL, ALU_LESS_EQUAL},
           {ALU_FLOAT_GREATER, ALU_FLOAT_LESS},
           {ALU_FLOAT_LESS_EQUAL, ALU_FLOAT_GREATER_EQUAL},
           {ALU_UNSIGNED_LESS, ALU_UNSIGNED_GREATER},
           {ALU_UNSIGNED_GREATER_EQUAL, ALU_UNSIGNED_LESS_EQUAL},
           {ALU_MULTIPLY_16_SIGNED, ALU_MULTIPLY_16_SIGNED},
           {ALU_MULTIPLY_16_UNSIGNED, ALU_MULTIPLY_16_UNSIGNED}}) {
    SCOPED_TRACE(opcode);
    AluSlotProto slot = RegisterSlot(opcode, 1, 2);
    EXPECT_TRUE(SwapAluOperands(slot));
    EXPECT_EQ(slot.opcode(), mirror);
    EXPECT_EQ(slot.x_register(), 2);
  }

  AluSlotProto subtract = RegisterSlot(ALU_SUBTRACT, 1, 2);
  EXPECT_FALSE(SwapAluOperands(subtract));
  EXPECT_EQ(subtract.x_register(), 1);

  // ALU_ADD can be swapped in register form, as shown above, so the refusal can only come from the
  // immediate flag.
  AluSlotProto immediate = RegisterSlot(ALU_ADD, 1, 2);
  immediate.set_y_is_immediate(true);
  EXPECT_FALSE(SwapAluOperands(immediate));
}

TEST(InstructionQueriesTest, OutputStageIdentity) {
  TensorOperationField21Proto nlu;
  nlu.set_scale(1.0f);
  nlu.set_clamp_a(std::numeric_limits<float>::infinity());
  nlu.set_clamp_b(-std::numeric_limits<float>::infinity());
  EXPECT_FALSE(QuantParamsNonTrivial(nlu));
  // NaN compares unequal even to itself, so it must not pass for the infinite limit of the
  // identity.
  nlu.set_clamp_a(std::nanf(""));
  EXPECT_TRUE(QuantParamsNonTrivial(nlu));
}

TEST(InstructionQueriesTest, FieldMetaShiftsKindAndPosition) {
  InstructionField200Proto patch;
  patch.set_name("table");
  EXPECT_EQ(MakeFieldMeta(patch), (FieldMeta{0, 0, "table", 0}));
  // Kind 3 becomes desc 2 and part 2 becomes position 1, while the value 9 is carried over as it
  // is.
  patch.set_kind(PATCH_KIND_3);
  patch.set_value(9);
  patch.set_part(PATCH_PART_2);
  EXPECT_EQ(MakeFieldMeta(patch), (FieldMeta{2, 9, "table", 1}));
  // HasFieldMeta compares without building the meta.
  EXPECT_TRUE(HasFieldMeta(patch, FieldMeta{2, 9, "table", 1}));
  // Each candidate differs from the matching meta in one field, so leaving any field out of
  // HasFieldMeta would fail here.
  for (const FieldMeta& other :
       {FieldMeta{1, 9, "table", 1}, FieldMeta{2, 8, "table", 1},
        FieldMeta{2, 9, "tablE", 1}, FieldMeta{2, 9, "table", 0}}) {
    EXPECT_FALSE(HasFieldMeta(patch, other));
  }
  // Cleared fields fall back to 0 like ones that were never set; the value and the name are kept.
  patch.clear_kind();
  patch.clear_part();
  EXPECT_TRUE(HasFieldMeta(patch, FieldMeta{0, 9, "table", 0}));
}

TEST(InstructionQueriesTest, KindsAndOpcodes) {
  InstructionProto bundle;
  bundle.mutable_scalar_bundle();
  EXPECT_FALSE(InstructionIsTensorOp(bundle));
  InstructionProto dma;
  dma.mutable_dma();
  EXPECT_TRUE(InstructionIsTensorOp(dma));
  InstructionProto kind25;
  kind25.mutable_kind_25();
  EXPECT_TRUE(InstructionIsTensorOp(kind25));
  // Cell operators 1 and 2 of the first member use the operand slot.
  TensorOperationField20Proto operation;
  EXPECT_TRUE(IsUnusedOperandSlot(operation));
  for (const auto& [value, unused] : std::vector<std::pair<Range3, bool>>{
           {RANGE3_0, true}, {RANGE3_1, false}, {RANGE3_2, false}}) {
    operation.set_cell_operator_a(value);
    EXPECT_EQ(IsUnusedOperandSlot(operation), unused) << value;
  }
  // Setting operator b clears operator a, since both belong to one oneof, and any value of b
  // counts as used.
  operation.set_cell_operator_b(RANGE4_0);
  EXPECT_FALSE(IsUnusedOperandSlot(operation));
  EXPECT_EQ(OpcodeForIndex4(0), 23);
  EXPECT_EQ(IndexForOpcode21To24(21), 3);
  EXPECT_EQ(ModeScaleFactor(3), 4);
  EXPECT_TRUE(OpcodeIsValid(63));
  // 13 is refused although the larger 63 is accepted, so validity is not a plain upper bound.
  EXPECT_FALSE(OpcodeIsValid(13));
  EXPECT_FALSE(OpcodeIsValid(64));
  EXPECT_EQ(DmaOpcodeName(6), "6");
  EXPECT_EQ(DmaOpcodeName(7), "");
  EXPECT_EQ(TileSyncFlagName(-1), "-1");
  InfeedTypeProto type;
  type.mutable_virtual_network();
  EXPECT_EQ(InfeedTypeCode(type), 3);
}

TEST(InstructionQueriesDeathTest, UndefinedArgumentsEndTheProcess) {
  EXPECT_EXIT(InstructionIsTensorOp(InstructionProto()),
              ::testing::ExitedWithCode(1), "");
  // 4 and 13 are the first values past the accepted ranges, 0 to 3 and 1 to 12.
  EXPECT_EXIT(InfeedTypeFromCode(4), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(CheckedRange1To12(13), ::testing::ExitedWithCode(1), "");
}

TEST(InstructionTextTest, NamesTheKindAndItsOperands) {
  InstructionProto loop;
  loop.set_name("conv::loop");
  loop.mutable_loop()->set_iterations(4);
  loop.mutable_loop()->set_body_length(12);
  EXPECT_EQ(InstructionText(loop),
            "name: \"conv::loop\" loop { iterations: 4 body_length: 12 }");
}

// Closed enums: an unknown value read from the wire stays out of the field
// and is written back unchanged.
TEST(InstructionSchemaTest, UnknownEnumValuesSurviveARoundTrip) {
  const std::string wire = {0x08, 0x04};  // field 1, value 4
  InstructionIdProto id;
  ASSERT_TRUE(id.ParseFromString(wire));
  // Parsing succeeds, but the value lands among the unknown fields, which is how it can be written
  // out again.
  EXPECT_FALSE(id.has_kind());
  EXPECT_EQ(id.SerializeAsString(), wire);
}

// Tile enables read in packed form are written back one tag per entry.
TEST(InstructionSchemaTest, PackedEnablesAreWrittenUnpacked) {
  const std::string packed = {'\xA2', '\x06', 0x02, 0x01, 0x00};
  InstructionProto instruction;
  ASSERT_TRUE(instruction.ParseFromString(packed));
  ASSERT_EQ(instruction.tile_enables_size(), 2);
  EXPECT_TRUE(instruction.tile_enables(0));
  // The packed input takes five bytes, with one tag for both entries; the output takes six, since
  // the tag is repeated.
  EXPECT_EQ(instruction.SerializeAsString(),
            std::string({'\xA0', '\x06', 0x01, '\xA0', '\x06', 0x00}));
}

}  // namespace
}  // namespace korvex::isa
