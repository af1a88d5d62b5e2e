/*
 * Checks `InsertRescalingToElementType` on the arguments of small parsed functions. A test calls
 * `Arguments` first, which parses the module and sets `function_`; `Builder` and `Body` then work
 * on that same function. What the helper inserts through the builder is therefore what `Body`
 * prints.
 */
#include "mlir/layer/utils/element_type_rescaling.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/Builders.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/rescaling_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

class ElementTypeRescalingTest : public ::testing::Test {
 protected:
  // The arguments of a function taking `types`, with a builder at the start
  // of its body.
  ValueRange Arguments(const std::string& types) {
    // `types` is pasted between the parentheses, so "" gives a function without arguments.
    module_ = context_.Parse("func.func @f(" + types + ") { return }");
    // `module_` owns the function. A second call replaces the module, so argument ranges and
    // builders from an earlier call must not be used afterwards.
    function_ = *module_->getOps<func::FuncOp>().begin();
    return function_.getArguments();
  }

  // The body's operations before the return, printed generically.
  std::vector<std::string> Body() {
    std::vector<std::string> ops;
    for (Operation& op : function_.getBody().front().without_terminator()) {
      std::string text;
      llvm::raw_string_ostream stream(text);
      // The generic form bypasses custom printers, and values are numbered within the enclosing
      // function, which is why the expected text can speak of `%arg1` and `%0`.
      op.print(stream, OpPrintingFlags().printGenericOpForm());
      ops.push_back(text);
    }
    return ops;
  }

  Type F32() { return FloatType::getF32(context_.context()); }

  Location Loc() { return UnknownLoc::get(context_.context()); }

  OpBuilder Builder() {
    OpBuilder builder(context_.context());
    // The insertion point stays in front of the return, so operations created one after another
    // keep their order: the bias first, then the rescalings that use it.
    builder.setInsertionPointToStart(&function_.getBody().front());
    return builder;
  }

  // Members are destroyed in reverse order, so the context must stay declared before the module
  // that depends on it.
  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
  func::FuncOp function_;
};

TEST_F(ElementTypeRescalingTest, RescalesOnlyValuesOfAnotherElementType) {
  ValueRange args = Arguments("%a: tensor<1x4xf32>, %b: tensor<1x4xbf16>");
  OpBuilder builder = Builder();
  // Built where the caller says, not where the rescaled value was made.
  Location at = NameLoc::get(StringAttr::get(context_.context(), "concat"));
  llvm::SmallVector<Value> out =
      InsertRescalingToElementType(builder, F32(), at, args);
  ASSERT_EQ(out.size(), 2u);
  // The same value is expected, not just one of equal type.
  EXPECT_EQ(out[0], args[0]);
  auto rescaling = out[1].getDefiningOp<RescalingOp>();
  // Asserted because the lines below call methods on the operation.
  ASSERT_TRUE(rescaling);
  EXPECT_EQ(rescaling.getInput(), args[1]);
  EXPECT_EQ(rescaling.getLoc(), at);
  EXPECT_EQ(rescaling.getBias().getDefiningOp()->getLoc(), at);
  EXPECT_THAT(
      Body(),
      ::testing::ElementsAre(
          "%0 = \"vtl.const_none\"() : () -> none",
          "%1 = \"vtl.rescaling\"(%arg1, %0) {activation_function = "
          "#vtl.activation_function<{name = \"NONE\"}>, "
          "output_activation_per_z_out_scales = [], "
          "per_z_out_scales_padding = \"NONE\"} : (tensor<1x4xbf16>, none) "
          "-> tensor<1x4xf32>"));
}

// Quantized types are compared whole: another scale is another type.
TEST_F(ElementTypeRescalingTest, QuantizedTypesDifferingInScaleDiffer) {
  // Both types store i8 and express f32; only the scales 0.5 and 0.25 differ. A comparison of
  // storage types alone would let the second value through unchanged.
  ValueRange args = Arguments(
      "%a: tensor<2x!quant.uniform<i8:f32, 5.000000e-01>>, "
      "%b: tensor<2x!quant.uniform<i8:f32, 2.500000e-01>>");
  OpBuilder builder = Builder();
  Type target = llvm::cast<TensorType>(args[0].getType()).getElementType();
  llvm::SmallVector<Value> out =
      InsertRescalingToElementType(builder, target, Loc(), args);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], args[0]);
  ASSERT_TRUE(out[1].getDefiningOp<RescalingOp>());
  // Both arguments have shape 2, so the rescaled second one must end up with exactly the first
  // one's type, scale 0.5 included.
  EXPECT_EQ(out[1].getType(), args[0].getType());
}

// With nothing to rescale, or nothing at all, only the shared bias is made.
TEST_F(ElementTypeRescalingTest, SameTypesAndEmptyListMakeOnlyTheBias) {
  // The two f32 tensors differ in shape and rank, which must not count as a difference of element
  // type.
  for (const char* types : {"%a: tensor<3xf32>, %b: tensor<1x2xf32>", ""}) {
    SCOPED_TRACE(types);
    ValueRange args = Arguments(types);
    OpBuilder builder = Builder();
    llvm::SmallVector<Value> out =
        InsertRescalingToElementType(builder, F32(), Loc(), args);
    EXPECT_THAT(out, ::testing::ElementsAreArray(args));
    EXPECT_THAT(Body(), ::testing::ElementsAre(
                            "%0 = \"vtl.const_none\"() : () -> none"));
  }
}

}  // namespace
}  // namespace mlir::veltran_layer
