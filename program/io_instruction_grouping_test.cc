/*
 * Builds small lists of named instructions, regroups them and compares the resulting name
 * sequences, so a name identifies an instruction after it has moved. One test covers both layer
 * orders, the empty list and the fatal case.
 */
#include "program/io_instruction_grouping.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;

InstructionProto Dma(int32_t type, const std::string& name) {
  InstructionProto instruction;
  instruction.set_name(name);
  instruction.mutable_dma()->set_dma_opcode(static_cast<isa::DmaOpcode>(type));
  return instruction;
}

// The callable selects the kind by calling a mutable accessor, which is enough to make the
// matching has_ query true even though the submessage stays empty.
template <typename Kind>
InstructionProto Of(Kind kind, const std::string& name) {
  InstructionProto instruction;
  instruction.set_name(name);
  kind(instruction);
  return instruction;
}

std::vector<std::string> Names(const std::vector<InstructionProto>& list) {
  std::vector<std::string> names;
  for (const InstructionProto& instruction : list) {
    names.push_back(instruction.name());
  }
  return names;
}

TEST(IoInstructionGroupingTest, InputAndOutputOrders) {
  auto sync = [](InstructionProto& i) { i.mutable_sync_flag_operation(); };
  // dma2 starts first but must end behind both type 5 DMAs, while dma5a and dma5b show that order
  // within a group is kept.
  std::vector<InstructionProto> input = {
      Dma(2, "dma2"),
      Of([](InstructionProto& i) { i.mutable_tensor_operation(); }, "tensor"),
      Of(sync, "x::fence"),
      Of(sync, "x::bump_up"),
      Of([](InstructionProto& i) { i.mutable_sync_watcher(); }, "watcher"),
      Dma(5, "dma5a"),
      Dma(5, "dma5b"),
      Of([](InstructionProto& i) { i.mutable_infeed(); }, "infeed")};
  GroupInputLayerInstructions(input);
  // The infeed comes before the bump-up that preceded it.
  EXPECT_THAT(Names(input),
              ElementsAre("x::fence", "watcher", "tensor", "dma5a", "dma5b",
                          "dma2", "infeed", "x::bump_up"));

  // Listed in exactly the reverse of the expected order, so every group has to move.
  std::vector<InstructionProto> output = {
      Of([](InstructionProto& i) { i.mutable_outfeed(); }, "outfeed"),
      Dma(1, "dma1"), Dma(4, "dma4")};
  GroupOutputLayerInstructions(output);
  EXPECT_THAT(Names(output), ElementsAre("dma4", "dma1", "outfeed"));

  std::vector<InstructionProto> empty;
  GroupOutputLayerInstructions(empty);
  EXPECT_TRUE(empty.empty());
  // A sync-flag operation matches none of the three output predicates, so 0 of 1 instructions are
  // grouped and the size check ends the process.
  std::vector<InstructionProto> stray = {Of(sync, "fence")};
  EXPECT_EXIT(GroupOutputLayerInstructions(stray), ::testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex::program
