// Shape inference leaves the module to the verifier only when it changed
// it: a run that refines no type is not verified again.

#include <string>

#include "gtest/gtest.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace {

// @other is outside the inference (nothing calls it), and the verifier
// refuses its return, which gives nothing back from a function declared
// to return a value. ENTRY_RESULT is the reshape's declared result.
constexpr char kModule[] = R"mlir(
func.func @main(%a: tensor<2x3xi8>) -> ENTRY_RESULT {
  %0 = "vtl.reshape"(%a) : (tensor<2x3xi8>) -> ENTRY_RESULT
  return %0 : ENTRY_RESULT
}
func.func @other(%a: tensor<4xi8>) -> tensor<4xi8> {
  return
})mlir";

// Whether the verified pipeline of shape inference alone succeeds.
bool InferenceSucceeds(const std::string& entry_result) {
  std::string text = kModule;
  for (size_t at; (at = text.find("ENTRY_RESULT")) != std::string::npos;)
    text.replace(at, 12, entry_result);
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(text);
  if (!module) return false;
  PassManager pm(test.context());
  pm.enableVerifier(true);
  pm.addPass(CreateShapeInferencePass("main"));
  return succeeded(pm.run(*module));
}

TEST(ShapeInferenceTest, OnlyARunThatRefinedATypeIsVerified) {
  // Static already: nothing changes, and the module is not verified again.
  EXPECT_TRUE(InferenceSucceeds("tensor<6xi8>"));
  // The dynamic extent is refined, and the verifier then sees @other.
  EXPECT_FALSE(InferenceSucceeds("tensor<?xi8>"));
}

}  // namespace
}  // namespace mlir::veltran_layer
