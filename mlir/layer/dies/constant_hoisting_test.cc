#include "mlir/layer/dies/constant_hoisting.h"

#include <string>

#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

std::string Printed(ModuleOp module) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  module.print(stream);
  return text;
}

TEST(MoveConstantsToBlockStartTest, MovesTheFourConstantKindsInOrder) {
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func private @declared()
    func.func @f(%a: tensor<2xi8>) -> tensor<2xi8> {
      %0 = "vtl.cwise"(%a, %a) {op_type = "ADD"} : (tensor<2xi8>, tensor<2xi8>) -> tensor<2xi8>
      %1 = "vtl.parameter"() {value = dense<1> : tensor<2xi8>} : () -> tensor<2xi8>
      %2 = "vtl.const"() {value = dense<2> : tensor<2xi8>} : () -> tensor<2xi8>
      %3 = "vtl.bias_parameter"() {value = dense<3> : tensor<2xi8>} : () -> tensor<2xi8>
      %4 = "vtl.const_none"() : () -> none
      %5 = "vtl.generic_constant"() {value = dense<5> : tensor<2xi8>} : () -> tensor<2xi8>
      return %0 : tensor<2xi8>
    })mlir");
  ASSERT_TRUE(module);
  MoveConstantsToBlockStart(*module);
  std::string text = Printed(*module);
  // vtl.const is not one of the hoisted kinds and stays after the cwise.
  size_t parameter = text.find("vtl.parameter");
  size_t bias = text.find("vtl.bias_parameter");
  size_t none = text.find("vtl.const_none");
  size_t generic = text.find("vtl.generic_constant");
  size_t cwise = text.find("vtl.cwise");
  size_t plain = text.find("\"vtl.const\"");
  ASSERT_NE(plain, std::string::npos) << text;
  EXPECT_LT(parameter, bias) << text;
  EXPECT_LT(bias, none) << text;
  EXPECT_LT(none, generic) << text;
  EXPECT_LT(generic, cwise) << text;
  EXPECT_LT(cwise, plain) << text;
}

TEST(MoveConstantsToBlockStartDeathTest, TwoBlockFunctionIsFatal) {
  VtlTestContext context;
  context.context()->allowUnregisteredDialects();
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @two_blocks() {
      "test.br"()[^bb1] : () -> ()
    ^bb1:
      return
    })mlir");
  ASSERT_TRUE(module);
  EXPECT_FATAL_LINE(MoveConstantsToBlockStart(*module),
                    "MoveConstantsToBlockStart: function @two_blocks has "
                    "more than one block");
}

}  // namespace
}  // namespace mlir::veltran_layer
