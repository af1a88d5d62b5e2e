/*
 * Checks the sizes an interpolation op derives from its result type, and the support answers of a
 * landmark transform, on ops parsed from text.
 */
#include "mlir/layer/ir/image_transform_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

// The two ops differ only in the batch dimension, which shows that the sizes are found for rank 4
// and rank 3 alike: both give 32 and 48.
TEST(ImageInterpolationOpTest, DerivesTheOutputSizes) {
  VtlTestContext test;
  auto module = test.Parse(
      "func.func @f(%in: tensor<1x16x24x3xi8>, %in3: tensor<16x24x3xi8>) {\n"
      "  %0 = \"vtl.image_interpolation\"(%in) {algorithm = \"BILINEAR\", "
      "stride_method = \"TENSORFLOW_DEFAULT\"} : (tensor<1x16x24x3xi8>) -> "
      "tensor<1x32x48x3xi8>\n"
      "  %1 = \"vtl.image_interpolation\"(%in3) {algorithm = \"BILINEAR\", "
      "stride_method = \"TENSORFLOW_DEFAULT\"} : (tensor<16x24x3xi8>) -> "
      "tensor<32x48x3xi8>\n  return\n}");
  ASSERT_TRUE(module);
  Operation* first = VtlTestContext::FirstOp(*module);
  for (Operation* op : {first, first->getNextNode()}) {
    auto image = llvm::cast<ImageInterpolationOp>(op);
    EXPECT_EQ(image.GetYOutDim(), 32);
    EXPECT_EQ(image.GetXOutDim(), 48);
    auto derived = llvm::cast<DerivedAttributeOpInterface>(op);
    EXPECT_TRUE(derived.isDerivedAttribute("y_size"));
    // The algorithm is written on the op as a stored attribute, so it must not be listed among the
    // derived ones.
    EXPECT_FALSE(derived.isDerivedAttribute("algorithm"));
    DictionaryAttr sizes = derived.materializeDerivedAttributes();
    // Attributes are uniqued in their context and compare by identity, so this checks the i32 type
    // along with the value; a 64-bit 32 would not match.
    EXPECT_EQ(sizes.get("y_size"),
              IntegerAttr::get(IntegerType::get(test.context(), 32), 32));
    EXPECT_EQ(sizes.get("x_size"),
              IntegerAttr::get(IntegerType::get(test.context(), 32), 48));
  }
}

TEST(TransformOpsTest, AreNotRunOnTheAccelerator) {
  VtlTestContext test;
  auto module = test.Parse(
      "func.func @f(%in: tensor<1x468x3xf32>, %m: tensor<1x3x3xf32>) {\n"
      "  %0 = \"vtl.transform_landmarks\"(%in, %m) : (tensor<1x468x3xf32>, "
      "tensor<1x3x3xf32>) -> tensor<1x468x3xf32>\n  return\n}");
  ASSERT_TRUE(module);
  auto support =
      llvm::cast<XeloSupportOpInterface>(VtlTestContext::FirstOp(*module));
  EXPECT_FALSE(support.CheckSupported());
  // Having a support check is separate from passing it: this op reports that a check exists, yet
  // both support queries answer no.
  EXPECT_TRUE(support.HasSupportCheck());
  EXPECT_FALSE(support.IsSupported());
}

}  // namespace
}  // namespace mlir::veltran_layer
