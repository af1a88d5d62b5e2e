/*
 * Tests the zero padding shape rule through inference and through the builder, and the length
 * check of internal padding. The inference test varies an attribute string inside one fixed
 * function, while the builder test creates ops directly and looks at what a failed inference
 * leaves behind. Expected messages are given as complete lists, so an extra diagnostic fails a
 * test just as a missing one does.
 */
#include "mlir/layer/ir/padding_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ZeroPaddingOpTest, InfersThePaddedShape) {
  VtlTestContext test;
  // Splices the attributes into an op on a [1, 4, 4, 3] input whose declared result is unranked,
  // leaving the shape to the inference.
  auto infer = [&](const std::string& attributes) {
    return test.Infer(R"(
      func.func @f(%a: tensor<1x4x4x3xf32>) {
        %0 = "vtl.zero_padding"(%a) {)" +
                      attributes + R"(} : (tensor<1x4x4x3xf32>) -> tensor<*xf32>
        return
      })");
  };
  // Dimension -1 is the last one, of size 3, and 3 + 1 + 2 = 6.
  auto padded = infer(
      "dimension = -1 : i32, pre_padding = 1 : i32, post_padding = 2 : i32");
  ASSERT_TRUE(padded.succeeded);
  EXPECT_THAT(padded.dims, ElementsAre(1, 4, 4, 6));
  // No padding: the dimension is not looked at.
  auto unpadded = infer(
      "dimension = 9 : i32, pre_padding = 0 : i32, post_padding = 0 : i32");
  ASSERT_TRUE(unpadded.succeeded);
  EXPECT_THAT(unpadded.dims, ElementsAre(1, 4, 4, 3));
  // Rank 4 allows -4 to 3, so these are the first values outside on either side. The padding of 1
  // matters: with a total of 0 the range test would not be reached.
  for (const char* dimension : {"-5", "4"}) {
    auto outside =
        infer(std::string("dimension = ") + dimension +
              " : i32, pre_padding = 1 : i32, post_padding = 0 : i32");
    EXPECT_FALSE(outside.succeeded);
    EXPECT_THAT(outside.silent_messages, IsEmpty());
    EXPECT_THAT(outside.messages, ElementsAre("invalid 'dimension' attribute"));
  }
  // The paddings given in these three cases are 0, which shows that a missing attribute is
  // reported before the shortcut for no padding applies.
  EXPECT_THAT(infer("dimension = 0 : i32, post_padding = 0 : i32").messages,
              ElementsAre("'pre_padding' attribute not found"));
  EXPECT_THAT(infer("dimension = 0 : i32, pre_padding = 0 : i32").messages,
              ElementsAre("'post_padding' attribute not found"));
  EXPECT_THAT(infer("pre_padding = 0 : i32, post_padding = 0 : i32").messages,
              ElementsAre("'dimension' attribute not found"));
}

TEST(ZeroPaddingOpTest, InferringBuilderReportsAFailedInference) {
  VtlTestContext test;
  // The second argument has a dynamic dimension and serves as the input that cannot be inferred.
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<1x4x4x3xf32>, %d: tensor<1x?xf32>) { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  OpBuilder builder(test.context());
  builder.setInsertionPointToStart(&function.front());
  Location location = builder.getUnknownLoc();
  // The arguments after the input are dimension, pre and post padding: dimension 1 grows from 4 to
  // 4 + 2 + 0 = 6.
  auto padded = builder.create<ZeroPaddingOp>(
      location, function.getArgument(0), builder.getI32IntegerAttr(1),
      builder.getI32IntegerAttr(2), builder.getI32IntegerAttr(0));
  EXPECT_EQ(padded->getResult(0).getType(),
            RankedTensorType::get({1, 6, 4, 3}, builder.getF32Type()));
  EXPECT_EQ(
      llvm::cast<AxisOpInterface>(padded.getOperation()).GetAxisAttributeName(),
      "dimension");
  EXPECT_THAT(test.messages(), IsEmpty());

  // Kept as a plain Operation pointer, since the op has no result for typed accessors to return.
  Operation* failed = builder.create<ZeroPaddingOp>(
      location, function.getArgument(1), builder.getI32IntegerAttr(1),
      builder.getI32IntegerAttr(2), builder.getI32IntegerAttr(0));
  EXPECT_EQ(failed->getNumResults(), 0u);
  // The shape helper speaks first and names the cause; the builder's own message follows.
  EXPECT_THAT(test.messages(),
              ElementsAre("operand doesn't have a static shape: "
                          "'tensor<1x?xf32>'",
                          "Shape inference for ZeroPadding failed."));
  // Removes the op without a result so that it does not stay in the module.
  failed->erase();
}

// Exact text: the message ends in a blank.
TEST(InternalPaddingOpTest, LengthMismatchNamesTheAxis) {
  // Axis 2 has runs of 4 and 1 elements repeated twice, 10 in all, against a declared size of 9.
  // The other axes have a single run of one element and match their size of 1, so axis 2 is the
  // first and sole mismatch.
  VtlTestContext test;
  EXPECT_THAT(
      test.Verify(R"(
    func.func @f(%a: tensor<1x1x8x1xf32>) {
      %0 = "vtl.internal_padding"(%a) {output_shape = [
        {pattern = [[false, 0 : i32, 0 : i32]], pattern_repeat = 1 : i32},
        {pattern = [[false, 0 : i32, 0 : i32]], pattern_repeat = 1 : i32},
        {pattern = [[false, 0 : i32, 3 : i32], [true, 5 : i32, 5 : i32]], pattern_repeat = 2 : i32},
        {pattern = [[false, 0 : i32, 0 : i32]], pattern_repeat = 1 : i32}]} : (tensor<1x1x8x1xf32>) -> tensor<1x1x9x1xf32>
      return
    })"),
      ElementsAre("'vtl.internal_padding' op for axis 2 output_shape length "
                  "(=10) mismatched with output type length (=9) "));
}

}  // namespace
}  // namespace mlir::veltran_layer
