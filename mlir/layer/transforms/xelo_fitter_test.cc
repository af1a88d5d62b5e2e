// Which division the fitter builds follows the chip configuration's
// supported functions.

#include <memory>
#include <string>

#include "config/chip_config.pb.h"
#include "config/chip_config_loader.h"
#include "config/tile_array_config.pb.h"
#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace {

// The divisor is a function argument, so nothing here tells its value or sign. `Fit` uses this
// function when the caller passes none.
constexpr char kDivision[] = R"mlir(
func.func @f(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<4xf32>
    attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.cwise"(%a, %b) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
)mlir";

// A division by a positive constant, which both forms rewrite.
constexpr char kDivisionByPositiveConstant[] = R"mlir(
func.func @f(%a: tensor<4xf32>) -> tensor<4xf32>
    attributes {vtl.codegen = "model_compiler"} {
  %b = "vtl.generic_constant"() {value = dense<2.0> : tensor<4xf32>} : () -> tensor<4xf32>
  %0 = "vtl.cwise"(%a, %b) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
)mlir";

// `function` after the fitter built from `config`.
std::string Fit(const korvex::ChipConfig* config,
                const char* function = kDivision) {
  // Declared before the module, so destroyed after it: the module's types, attributes and
  // locations live in the context.
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(function);
  PassManager manager(context.context());
  manager.addNestedPass<func::FuncOp>(CreateXeloFitterPass(config));
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot stand in a
  // function returning a string.
  EXPECT_TRUE(succeeded(manager.run(*module)));
  std::string text;
  llvm::raw_string_ostream stream(text);
  module->print(stream);
  return text;
}

TEST(XeloFitterTest, TheEmbeddedConfigurationHasNoReciprocal) {
  korvex::ChipConfig config =
      korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
  // The constant divisor 2.0 matters: a reciprocal square root needs a positive input. For 2.0 it
  // is about 0.7071, whose square 0.5 is the reciprocal.
  std::string fitted = Fit(&config, kDivisionByPositiveConstant);
  EXPECT_NE(fitted.find("RECIPROCAL_SQRT"), std::string::npos) << fitted;
  // A `vtl.rescaling` marks the other form, the one the next test expects.
  EXPECT_EQ(fitted.find("vtl.rescaling"), std::string::npos) << fitted;
  // Whole printed modules are compared, so a null configuration must lead to the same operations
  // and attributes as the loaded one.
  EXPECT_EQ(Fit(nullptr, kDivisionByPositiveConstant), fitted);
}

TEST(XeloFitterTest, AListedReciprocalIsUsed) {
  korvex::ChipConfig config =
      korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
  // Appending keeps the rest of the loaded configuration, so this entry is its only difference
  // from the one in the test above.
  config.mutable_tile_config()->add_supported_function_list(
      korvex::NONLINEAR_FUNCTION_RECIPROCAL);
  std::string fitted = Fit(&config);
  EXPECT_NE(fitted.find("\"vtl.rescaling\""), std::string::npos) << fitted;
  // The closing quote is part of the search, so `RECIPROCAL_SQRT` cannot satisfy it.
  EXPECT_NE(fitted.find("name = \"RECIPROCAL\""), std::string::npos) << fitted;
  EXPECT_EQ(fitted.find("RECIPROCAL_SQRT"), std::string::npos) << fitted;
  // The division must be gone, not merely joined by a rescaling.
  EXPECT_EQ(fitted.find("DIVIDE"), std::string::npos) << fitted;
}

}  // namespace
}  // namespace mlir::veltran_layer
