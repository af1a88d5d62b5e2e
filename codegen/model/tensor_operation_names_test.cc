/*
 * Runs the naming over three hand-built programs and compares all resulting names, flattened in
 * program order, with the expected list.
 */
#include "codegen/model/tensor_operation_names.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using ::testing::ElementsAre;

isa::InstructionProto TensorOperation(const std::string& name) {
  isa::InstructionProto instruction;
  // Calling the mutable accessor is enough to make has_tensor_operation() true; the message itself
  // stays empty.
  instruction.mutable_tensor_operation();
  instruction.set_name(name);
  return instruction;
}

isa::InstructionProto Nop(const std::string& name) {
  isa::InstructionProto instruction;
  instruction.mutable_nop();
  instruction.set_name(name);
  return instruction;
}

std::vector<std::string> Names(const std::vector<Program>& programs) {
  std::vector<std::string> names;
  for (const Program& program : programs) {
    for (const isa::InstructionProto& instruction : program) {
      names.push_back(instruction.name());
    }
  }
  return names;
}

TEST(NameLayerTensorOperationsTest, NamesOnlyTheLayersUnprefixedTensorOps) {
  std::vector<Program> programs = {
      // An earlier layer's program is left alone.
      {TensorOperation("")},
      {TensorOperation(""), TensorOperation("pool"),
       TensorOperation("conv::WM_Pooling_2"), Nop("")},
      {Nop("::WideToNLU"), TensorOperation("")},
  };
  // Starting at 1 leaves programs[0] out, hence the leading "" in the result. In the second
  // program "" and "pool" gain the prefix, while "conv::WM_Pooling_2" already holds "::" and the
  // Nop is no tensor operation.
  NameLayerTensorOperations(programs, 1, "conv");
  EXPECT_THAT(Names(programs),
              ElementsAre("", "conv::TensorOperation", "conv::pool",
                          "conv::WM_Pooling_2", "", "::WideToNLU",
                          "conv::TensorOperation"));
}

}  // namespace
}  // namespace korvex::codegen
