/*
 * Runs the legalization pass on a function holding a single tfl.elu and compares the activation of
 * the resulting rescaling with the embedded spline. The expected numbers are read from the spline
 * table, so the test checks the copying and not the spline's values. The module is verified at the
 * end.
 */
#include <string>

#include "gtest/gtest.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/legalize_tfl/passes.h"
#include "mlir/layer/legalize_tfl/rules_support.h"
#include "model/splines/spline_table.h"

namespace mlir::veltran_layer {
namespace {

// The elu activation copies every piece of the embedded spline, bounds and
// coefficients bit for bit, in order.
TEST(LegalizeEluTest, CopiesEveryPieceOfTheEluSpline) {
  DialectRegistry registry;
  // The parser needs the func and tfl dialects to read the text, and the pass creates vtl
  // operations.
  registry.insert<func::FuncDialect, tfl::TflDialect, VtlDialect>();
  MLIRContext context(registry);
  OwningOpRef<ModuleOp> module = parseSourceString<ModuleOp>(
      R"mlir(
        func.func @f(%x: tensor<4xf32>) -> tensor<4xf32> {
          %0 = "tfl.elu"(%x) : (tensor<4xf32>) -> tensor<4xf32>
          return %0 : tensor<4xf32>
        })mlir",
      &context);
  ASSERT_TRUE(module);
  PassManager manager(&context);
  manager.addNestedPass<func::FuncOp>(CreateLegalizeTflPass());
  ASSERT_TRUE(succeeded(manager.run(*module)));

  RescalingOp rescaling;
  // `rescaling` stays null if the pass made no such operation, which the next assertion catches
  // before it is dereferenced.
  module->walk([&](RescalingOp op) { rescaling = op; });
  ASSERT_TRUE(rescaling);
  DictionaryAttr activation = rescaling.getActivationFunction().getValue();
  auto intervals = llvm::cast<ArrayAttr>(activation.get("intervals"));
  auto polynomials = llvm::cast<ArrayAttr>(activation.get("polynomials"));

  const korvex::model::PiecewisePolynomial& spline =
      korvex::model::SplineForKind(korvex::model::SplineTable(),
                                   korvex::model::SplineKind::ELU);
  // With an empty spline the loop below would check nothing and the test would pass.
  ASSERT_FALSE(spline.pieces.empty());
  // These are assertions, not expectations, because the loop indexes both arrays by the spline's
  // piece count.
  ASSERT_EQ(intervals.size(), spline.pieces.size());
  ASSERT_EQ(polynomials.size(), spline.pieces.size());
  auto floats = [](Attribute array) {
    std::vector<float> values;
    for (Attribute value : llvm::cast<ArrayAttr>(array))
      values.push_back(
          llvm::cast<FloatAttr>(value).getValue().convertToFloat());
    return values;
  };
  // Comparing bits tells -0.0 from 0.0, which compare equal as floats, and lets identical NaNs
  // match.
  auto bits = [](const std::vector<float>& values) {
    std::vector<uint32_t> result;
    for (float value : values)
      result.push_back(llvm::bit_cast<uint32_t>(value));
    return result;
  };
  for (size_t i = 0; i < spline.pieces.size(); ++i) {
    const korvex::model::PolynomialPiece& piece = spline.pieces[i];
    EXPECT_EQ(bits(floats(intervals[i])), bits({piece.low, piece.high}))
        << "piece " << i;
    EXPECT_EQ(bits(floats(polynomials[i])), bits(piece.coefficients))
        << "piece " << i;
  }
  EXPECT_TRUE(succeeded(verify(*module)));
}

}  // namespace
}  // namespace mlir::veltran_layer
