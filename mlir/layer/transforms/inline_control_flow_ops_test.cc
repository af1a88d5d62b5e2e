// Branch functions the verifier would refuse: the pass reports the symbol,
// leaves the functional operation and fails, without crashing.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// @BRANCH stands twice, as the else branch of the if and as the body of the while. @then and @cond
// are well formed, so any error comes from the substituted symbol alone.
constexpr char kModule[] = R"mlir(
func.func @main(%c: tensor<i1>, %a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.functional_if"(%c, %a) {then_branch = @then, else_branch = @BRANCH} : (tensor<i1>, tensor<4xi8>) -> tensor<4xi8>
  %1 = "vtl.functional_while"(%0) {cond = @cond, body = @BRANCH} : (tensor<4xi8>) -> tensor<4xi8>
  return %1 : tensor<4xi8>
}
func.func private @then(%x: tensor<4xi8>) -> tensor<4xi8> {
  return %x : tensor<4xi8>
}
func.func private @cond(%x: tensor<4xi8>) -> tensor<i1> {
  %0 = "vtl.generic_constant"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  return %0 : tensor<i1>
}
func.func private @two(%x: tensor<4xi8>, %y: tensor<4xi8>) -> tensor<4xi8> {
  return %x : tensor<4xi8>
}
func.func private @declared(%x: tensor<4xi8>) -> tensor<4xi8>
)mlir";

// The branch is pasted into the module text, so it includes the @ sign. The messages are matched
// as substrings.
struct Case {
  const char* branch;
  const char* if_message;
  const char* while_message;
};

class InlineControlFlowErrorsTest : public ::testing::TestWithParam<Case> {};

TEST_P(InlineControlFlowErrorsTest, ReportsTheSymbolAndKeepsTheOperation) {
  VtlTestContext test;
  std::string text = kModule;
  // Each call replaces the first @BRANCH still in the text, seven characters long: this one fills
  // in else_branch, the next one body.
  text.replace(text.find("@BRANCH"), 7, GetParam().branch);
  text.replace(text.find("@BRANCH"), 7, GetParam().branch);
  OwningOpRef<ModuleOp> module = test.Parse(text);
  ASSERT_TRUE(module);

  PassManager pm(test.context());
  // With the verifier off, it is the pass's own symbol check that meets the bad branch.
  pm.enableVerifier(false);
  pm.addPass(CreateInlineControlFlowOpsPass());
  EXPECT_TRUE(failed(pm.run(*module)));

  // ElementsAre also fixes the number and order of messages: one for the if, then one for the
  // while. A second report from the patterns would fail the test.
  EXPECT_THAT(test.messages(),
              ElementsAre(HasSubstr(GetParam().if_message),
                          HasSubstr(GetParam().while_message)));
  // Both operations must survive, since a branch that does not resolve makes the pattern fail
  // before it creates anything.
  int functional = 0;
  module->walk([&](Operation* op) {
    functional += llvm::isa<FunctionalIfOp, FunctionalWhileOp>(op);
  });
  EXPECT_EQ(functional, 2);
}

// For @two the count is 1 input in both messages: the condition %c is not among the inputs of the
// if, which leaves %a, and the while passes only %0.
INSTANTIATE_TEST_SUITE_P(
    Branches, InlineControlFlowErrorsTest,
    ::testing::Values(
        Case{"@missing",
             "else_branch @missing names no function with a body in the "
             "module",
             "body @missing names no function with a body in the module"},
        Case{"@two", "else_branch @two takes 2 arguments for 1 inputs",
             "body @two takes 2 arguments for 1 inputs"},
        // A declaration has no body to copy.
        Case{"@declared",
             "else_branch @declared names no function with a body in the "
             "module",
             "body @declared names no function with a body in the module"}));

}  // namespace
}  // namespace mlir::veltran_layer
