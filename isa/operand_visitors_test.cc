/*
 * Builds small instructions by hand and checks which register numbers the visitors report, and in
 * what order. Most tests go through one helper that collects the reports of a callback visitor
 * into a vector; one runs a mutable visitor to check what is stored back. The expected lists are
 * exact, so a changed order, a duplicate or an extra operand fails the test.
 */
#include "isa/operand_visitors.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::isa {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Visitor = void (*)(RegisterCallback, const InstructionProto&);

// Takes the visitor as a plain function pointer, so any callback variant fits. The lambda only has
// to live for the length of the call.
std::vector<int32_t> Reported(Visitor visitor,
                              const InstructionProto& instruction) {
  std::vector<int32_t> registers;
  visitor([&](int32_t r) { registers.push_back(r); }, instruction);
  return registers;
}

// The load fields are set before the ALU fields, yet the ALU operands are expected first: the
// order comes from the walk, not from the order of setting.
TEST(OperandVisitorsTest, BundleReadsAndWritesInOrder) {
  InstructionProto instruction;
  ScalarBundleProto* bundle = instruction.mutable_scalar_bundle();
  LoadSlotProto* load = bundle->mutable_load();
  load->set_opcode(LOAD_POST_INCREMENT);
  load->set_destination_register(3);
  load->mutable_address()->set_base_register(4);
  load->mutable_address()->set_post_increment(1);
  AluSlotProto* alu = bundle->mutable_alu();
  alu->set_opcode(ALU_ADD);
  alu->set_destination(5);
  alu->set_x_register(6);
  alu->set_y_register(7);
  // ALU x and y are 6 and 7, then the load base is 4. Base 4 appears again among the writes below
  // because the load post-increments it.
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackC, instruction),
              ElementsAre(6, 7, 4));
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackD, instruction),
              ElementsAre(5, 3, 4));

  // With a comparison opcode the destination becomes a predicate register: 2 moves to visitor B,
  // and D keeps only the load's 3 and 4.
  alu->set_opcode(ALU_LESS);
  alu->set_destination(2);
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackB, instruction),
              ElementsAre(2));
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackD, instruction),
              ElementsAre(3, 4));
}

// The source is set first but reported second. A plain indirect store leaves its base unchanged,
// so no scalar write is reported.
TEST(OperandVisitorsTest, StoreReportsBaseBeforeSource) {
  InstructionProto instruction;
  StoreSlotProto* store = instruction.mutable_scalar_bundle()->mutable_store();
  store->set_opcode(STORE_INDIRECT);
  store->set_source_register(1);
  store->mutable_address()->set_base_register(2);
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackC, instruction),
              ElementsAre(2, 1));
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackD, instruction),
              IsEmpty());
}

TEST(OperandVisitorsTest, PredicatesOfInstructionThenJump) {
  InstructionProto jump;
  jump.mutable_predicate()->set_register_(1);
  jump.mutable_jump()->mutable_condition()->set_register_(2);
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackA, jump),
              ElementsAre(1, 2));
}

// Value source 3 reads a register pair, so the mapper is called for 10 and 11. The field takes the
// result for 10, which is 110; the 111 returned for 11 is not stored.
TEST(OperandVisitorsTest, MapsRegisterPairOfATileRegisterAccess) {
  InstructionProto instruction;
  instruction.mutable_tile_register_access()->set_scalar_register(10);
  instruction.mutable_tile_register_access()->set_value_source(RANGE4_3);
  std::vector<int32_t> seen;
  MapInstructionOperandsC(
      [&](int32_t r) {
        seen.push_back(r);
        return r + 100;
      },
      instruction);
  EXPECT_THAT(seen, ElementsAre(10, 11));
  EXPECT_EQ(instruction.tile_register_access().scalar_register(), 110u);
}

// Tile instructions read the tile-mask register only when their tiles come
// from it, and the base register only when a DMA's mode or a tensor
// operation's flag asks for it.
TEST(OperandVisitorsTest, TileControlRegistersAreReadWhenUsed) {
  InstructionProto tensor;
  InstructionField5Proto* control = tensor.mutable_tile_control();
  // Both register fields are set from the start, so each expectation below depends on the
  // conditions and not on whether a field is present.
  control->set_base_address_register(4);
  control->set_tile_mask_register(6);
  control->set_tiles_from_register(false);
  tensor.mutable_tensor_operation()->mutable_operation()->set_flag_38(RANGE2_0);
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackC, tensor), IsEmpty());
  tensor.mutable_tensor_operation()->mutable_operation()->set_flag_38(RANGE2_1);
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackC, tensor),
              ElementsAre(4));
  // control still points into tensor, so this changes the same instruction. The mask register 6
  // now comes ahead of the base register 4.
  control->set_tiles_from_register(true);
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackC, tensor),
              ElementsAre(6, 4));
  InstructionProto dma;
  *dma.mutable_tile_control() = *control;
  // Turning the mask off again leaves the DMA mode as the one reason to report a register.
  dma.mutable_tile_control()->set_tiles_from_register(false);
  dma.mutable_dma()->set_dma_mode(RANGE2_1);
  EXPECT_THAT(Reported(MapInstructionOperandsWithCallbackC, dma),
              ElementsAre(4));
}

// An issue names no words in its fields and still reports all four; the store reports just the
// word in its absolute address.
TEST(OperandVisitorsTest, DescriptorWords) {
  InstructionProto issue;
  issue.mutable_scalar_bundle()->mutable_store()->set_opcode(ISSUE_DESCRIPTOR);
  EXPECT_THAT(Reported(MapInstructionIndices4, issue), ElementsAre(0, 1, 2, 3));
  InstructionProto word;
  StoreSlotProto* store = word.mutable_scalar_bundle()->mutable_store();
  store->set_opcode(STORE_DESCRIPTOR_WORD);
  store->set_absolute_address(2);
  EXPECT_THAT(Reported(MapInstructionKind30Index, word), ElementsAre(2));
}

}  // namespace
}  // namespace korvex::isa
