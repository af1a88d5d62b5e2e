// The function form of float truncation, which only pipelines build: it
// lowers device functions, keeps their signatures and names itself in its
// error.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/AsmState.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace {

// The two functions differ in name and marker alone, so a difference in how they come out is due
// to the filter. @host stays second: TruncatesDeviceFunctionsOnly searches from its name to the
// end of the text.
constexpr llvm::StringLiteral kDeviceFunction = R"mlir(
  func.func @f(%x: tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32> attributes {vtl.codegen = "model_compiler"} {
    %0 = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
    return %0 : tensor<1x1x1x4xf32>
  }
  func.func @host(%x: tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32> {
    %0 = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
    return %0 : tensor<1x1x1x4xf32>
  })mlir";

std::string Print(ModuleOp module) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  module.print(stream);
  return text;
}

// Holds text rather than IR, because the context and the module end with Truncate.
struct Outcome {
  bool succeeded = false;
  std::string before;
  std::string after;
  std::vector<std::string> messages;
};

Outcome Truncate(llvm::StringRef text, TruncationTarget target) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(text);
  EXPECT_TRUE(module);
  Outcome run;
  run.before = Print(*module);
  PassManager pm(test.context());
  // The pass works on func.func, so it is nested under the module; lower-all-functions stays
  // false, which leaves the marker to decide.
  pm.addNestedPass<func::FuncOp>(CreateTruncateFloatsFunctionPass(target));
  run.succeeded = succeeded(pm.run(*module));
  run.after = Print(*module);
  run.messages = test.messages();
  return run;
}

TEST(TruncateFloatsFunctionPassTest, TruncatesDeviceFunctionsOnly) {
  Outcome run = Truncate(kDeviceFunction, TruncationTarget::kHalf);
  ASSERT_TRUE(run.succeeded);
  // The device function computes in f16 behind an unchanged signature; the
  // host function is untouched.
  EXPECT_THAT(run.after,
              testing::HasSubstr("func.func @f(%arg0: tensor<1x1x1x4xf32>) -> "
                                 "tensor<1x1x1x4xf32>"));
  // The signature of @f was just matched with f32, so an f16 result type has to come from a body.
  EXPECT_THAT(run.after, testing::HasSubstr("-> tensor<1x1x1x4xf16>"));
  size_t host = run.after.find("@host");
  // Were @host not found, the search below would start at npos, find nothing and pass without
  // having looked at anything.
  ASSERT_NE(host, std::string::npos);
  EXPECT_EQ(run.after.find("f16", host), std::string::npos);
}

TEST(TruncateFloatsFunctionPassTest, NoneChangesNothing) {
  Outcome run = Truncate(kDeviceFunction, TruncationTarget::kNone);
  ASSERT_TRUE(run.succeeded);
  // Equal text includes the marked @f, which passes the filter and reaches the kNone return in
  // runOnFunction.
  EXPECT_EQ(run.after, run.before);
}

TEST(TruncateFloatsFunctionPassTest, HostEdgeFailsThePass) {
  Outcome run = Truncate(R"mlir(
    func.func @f(%x: tensor<4xf32>) -> tensor<4xf32> attributes {vtl.codegen = "model_compiler"} {
      %0 = "vtl.input"(%x) : (tensor<4xf32>) -> tensor<4xf32>
      return %0 : tensor<4xf32>
    })mlir",
                         TruncationTarget::kBfloat);
  EXPECT_FALSE(run.succeeded);
  // ElementsAre fixes number and order: the conversion's own error first, then the one
  // runOnFunction emits before it signals failure.
  EXPECT_THAT(
      run.messages,
      testing::ElementsAre(
          testing::HasSubstr("failed to legalize operation 'vtl.input'"),
          "vtl-truncate-floats(func) pass failed."));
  // A failed conversion leaves no half-truncated function behind: the module prints as it did
  // before the run.
  EXPECT_EQ(run.after, run.before);
}

}  // namespace
}  // namespace mlir::veltran_layer
