/*
 * Runs both functions on small modules parsed from text and compares the collected values, or the
 * diagnostics, with exact expectations. The fixture owns the context and the current module, and
 * the context gathers messages across calls, so tests that compare messages clear them between
 * parsing and checking. The test that needs the layer dialect to be absent builds its own context
 * and diagnostic handler instead.
 */
#include "mlir/layer/utils/translatability.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TranslatabilityTest : public ::testing::Test {
 protected:
  // The returned FuncOp is only a handle into module_. A second call replaces that module, so a
  // function from an earlier call must not be used afterwards.
  func::FuncOp Parse(const std::string& text) {
    module_ = context_.Parse(text);
    EXPECT_TRUE(module_) << text;
    return *module_->getOps<func::FuncOp>().begin();
  }

  // Result #0 of operation `index` of the entry block.
  Value ResultOf(func::FuncOp function, int index) {
    return std::next(function.front().begin(), index)->getResult(0);
  }

  // Declared before module_ so that it is destroyed after it: the module's operations refer to the
  // context until they are gone.
  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
};

TEST_F(TranslatabilityTest, CollectsTheEdgesWithoutVtid) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<1x1x1x4xf32>, %b: tensor<1x1x1x4xf32>,
             %c: tensor<1x1x1x4xf32>, %d: tensor<1x1x1x4xf32>,
             %e: tensor<1x1x1x4xf32>)
    -> (tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>)
    attributes {input_vtids = [-1, -1, 3, -2, -1],
                output_vtids = [-1, 0, -1]} {
  %a0 = "vtl.input"(%a) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %a1 = "vtl.input"(%a) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %c0 = "vtl.input"(%c) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %e0 = "vtl.identity"(%e) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %o0 = "vtl.output"(%a0) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %o1 = "vtl.output"(%a1) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %o2 = "vtl.output"(%c0) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  return %o0, %o1, %o2 : tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>
})mlir");
  absl::StatusOr<ValuesWithoutVtid> values = CollectValuesWithoutVtid(function);
  ASSERT_TRUE(values.ok()) << values.status();
  Block& entry = function.front();
  // %a: both host inputs in use-list order; %b unused: itself; %c and %d
  // carry vtids (-2 too); %e has a user of another kind: itself.
  std::vector<Value> users;
  // The expected order is read from the use list itself, so the test does not depend on how MLIR
  // orders the uses.
  for (Operation* user : entry.getArgument(0).getUsers())
    users.push_back(user->getResult(0));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_THAT(values->arguments,
              ElementsAre(users[0], users[1], entry.getArgument(1),
                          entry.getArgument(4)));
  // Counting from 0, operations 4, 5 and 6 are %o0, %o1 and %o2. The output list [-1, 0, -1] drops
  // only the middle one, since 0 is a valid vtid.
  EXPECT_THAT(values->results,
              ElementsAre(ResultOf(function, 4), ResultOf(function, 6)));
}

// Both blocks end in a jump, so the last operation of the last block is no return, and the status
// comes back before any argument is looked at.
TEST_F(TranslatabilityTest, AFunctionNotEndingInAReturnHasNoEdges) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<1x1x1x4xf32>) {
  %x = "vtl.input"(%a) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  vtl.jump ^next
^next:
  vtl.jump ^next
})mlir");
  absl::StatusOr<ValuesWithoutVtid> values = CollectValuesWithoutVtid(function);
  EXPECT_EQ(values.status(), absl::InternalError("ReturnOp is missing."));
}

// Each list has one entry for two values. Index 0 finds 2 and 1, so %a is left out; index 1 lies
// past the end, so %b counts as having no vtid. Its only user is the return, not a host input, so
// %b itself is expected, once as an argument and once as a result.
TEST_F(TranslatabilityTest, ShortListsLeaveTheRestWithoutVtid) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<1x1x1x4xf32>, %b: tensor<1x1x1x4xf32>)
    -> (tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>)
    attributes {input_vtids = [2], output_vtids = [1]} {
  return %a, %b : tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>
})mlir");
  absl::StatusOr<ValuesWithoutVtid> values = CollectValuesWithoutVtid(function);
  ASSERT_TRUE(values.ok()) << values.status();
  EXPECT_THAT(values->arguments, ElementsAre(function.getArgument(1)));
  EXPECT_THAT(values->results, ElementsAre(function.getArgument(1)));
}

// What the verifier keeps from reaching the checks in verified input.
TEST_F(TranslatabilityTest, ChecksTypesTheVerifierWouldRefuse) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Each case stops at a different step of the result check. i32 is no tensor; the unranked tensor
  // has no sizes to print after "got "; tensor<2x8xi32> is static with 16 elements and fails on
  // its rank, before its element type is looked at.
  const Case cases[] = {
      {R"(%x = "vtl.input"(%a) : (tensor<1x1x1x4xf32>) -> i32)",
       "expected tensor type, got i32"},
      {R"(%x = "vtl.input"(%a) : (tensor<1x1x1x4xf32>) -> tensor<*xf32>)",
       "expected static shape, got "},
      {R"(%b = "vtl.bias_parameter"() {value = dense<0> : tensor<2x8xi32>} : () -> tensor<2x8xi32>)",
       "expected rank for BiasParameterOp equals 1, got 2, fulltype: "
       "tensor<2x8xi32>"},
  };
  for (const Case& c : cases) {
    func::FuncOp function = Parse("func.func @f(%a: tensor<1x1x1x4xf32>) {\n" +
                                  c.body + "\nreturn\n}");
    // Drops whatever parsing reported, so that the list below holds the messages of the check
    // alone.
    context_.messages().clear();
    EXPECT_TRUE(failed(CheckTranslatable(function))) << c.body;
    // Matching a single element also proves that the check stopped after its first error.
    EXPECT_THAT(context_.messages(), ElementsAre(c.message)) << c.body;
  }
}

TEST_F(TranslatabilityTest, WithoutTheLayerDialectNoOperationPasses) {
  // A fresh context in which the vtl dialect is never loaded, so the lookup in CheckTranslatable
  // gives null. Allowing unregistered dialects lets the parser accept the vtl operation all the
  // same.
  MLIRContext context;
  context.allowUnregisteredDialects();
  context.loadDialect<func::FuncDialect>();
  std::vector<std::string> messages;
  ScopedDiagnosticHandler handler(&context, [&](Diagnostic& diagnostic) {
    messages.push_back(diagnostic.str());
    // Success marks the diagnostic as handled, so it is not passed on to another handler.
    return success();
  });
  OwningOpRef<ModuleOp> module = parseSourceString<ModuleOp>(
      R"mlir(
func.func @f(%a: tensor<1x1x1x4xf32>) {
  %x = "vtl.const"() : () -> tensor<1x1x1x4xf32>
  return
})mlir",
      &context);
  ASSERT_TRUE(module);
  func::FuncOp function = *module->getOps<func::FuncOp>().begin();
  EXPECT_TRUE(failed(CheckTranslatable(function)));
  ASSERT_EQ(messages.size(), 1u);
  // Only the start is compared, because the printed operation follows it.
  EXPECT_THAT(messages[0],
              ::testing::StartsWith("expected veltran_layer op, got "));
}

// The return is skipped and there are no arguments, so nothing is left to refuse.
TEST_F(TranslatabilityTest, AnEmptyFunctionIsTranslatable) {
  func::FuncOp function = Parse("func.func @f() { return }");
  context_.messages().clear();
  EXPECT_TRUE(succeeded(CheckTranslatable(function)));
  EXPECT_THAT(context_.messages(), IsEmpty());
}

}  // namespace
}  // namespace mlir::veltran_layer
