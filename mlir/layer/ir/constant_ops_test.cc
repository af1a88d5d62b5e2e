/*
 * Checks that the constant ops derive their `dims` from the result shape and that the none
 * constant builds and verifies. The first test parses its ops from text, the second creates one
 * with a builder.
 */
#include "mlir/layer/ir/constant_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;

TEST(ConstantOpsTest, DimsIsTheResultShape) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f() {
      %0 = "vtl.const"() {value = dense<0> : tensor<1x2x3x4xi8>} : () -> tensor<1x2x3x4xi8>
      %1 = "vtl.bias_parameter"() {value = dense<0> : tensor<5xi32>} : () -> tensor<5xi32>
      return
    })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  auto constant = llvm::cast<ConstOp>(function.front().front());
  EXPECT_THAT(constant.GetShape(), ElementsAre(1, 2, 3, 4));
  auto dims = llvm::cast<ArrayAttr>(
      constant.materializeDerivedAttributes().get("dims"));
  ASSERT_EQ(dims.size(), 4u);
  EXPECT_EQ(llvm::cast<IntegerAttr>(dims[3]).getInt(), 4);
  // Derived dimensions are materialized as 64-bit integer attributes, whatever the tensor's own
  // element type (i8 here).
  EXPECT_TRUE(llvm::cast<IntegerAttr>(dims[3]).getType().isInteger(64));
  EXPECT_TRUE(constant.isDerivedAttribute("dims"));
  EXPECT_FALSE(constant.isDerivedAttribute("value"));

  // Found by position: the bias parameter has to stay the second op of the text.
  auto bias = llvm::cast<BiasParameterOp>(*std::next(function.front().begin()));
  EXPECT_THAT(bias.getDims(), ElementsAre(5));
}

TEST(ConstantOpsTest, ConstNoneHasNoneType) {
  VtlTestContext test;
  OpBuilder builder(test.context());
  auto module = ModuleOp::create(builder.getUnknownLoc());
  builder.setInsertionPointToEnd(module.getBody());
  auto none = builder.create<ConstNoneOp>(builder.getUnknownLoc());
  EXPECT_TRUE(llvm::isa<NoneType>(none.getType()));
  EXPECT_TRUE(succeeded(mlir::verify(none)));
  // ModuleOp::create returns a plain handle that owns nothing, unlike the OwningOpRef above, so
  // the module is erased by hand.
  module->erase();
}

}  // namespace
}  // namespace mlir::veltran_layer
