/*
 * Checks convolution shape inference over a table of windows, then one verifier case and the
 * derived attributes of three convolution ops. Each table row is turned into a textual function
 * with an unranked result, inferred, and compared with either a shape or a message. The derived
 * attribute test parses a module and reads sizes back from the parameter and result types.
 */
#include "mlir/layer/ir/convolution_ops.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One row of the inference table. The name becomes the test's suffix, so it must be unique and
// made of characters googletest accepts in a test name.
struct WindowCase {
  std::string name;
  std::string input;
  std::string parameter;
  std::string attributes;
  std::vector<int64_t> expected;  // empty: the inference fails
  // Defaulted so that rows which succeed can leave it out.
  std::string message = {};       // with a location
};

std::string ConvolutionText(const WindowCase& c) {
  // Input and parameter shapes are spliced in twice, once in the function's arguments and once in
  // the op's type list, which must agree for the text to parse. The shapes are given without
  // element type because xi8 is appended here.
  return absl::StrCat(
      "func.func @f(%in: tensor<", c.input, "xi8>, %p: tensor<", c.parameter,
      "xi8>, %b: none) {\n  %0 = \"vtl.convolution\"(%in, %p, %b) {",
      c.attributes, "} : (tensor<", c.input, "xi8>, tensor<", c.parameter,
      "xi8>, none) -> tensor<*xi8>\n  return\n}");
}

class ConvolutionInferenceTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ConvolutionInferenceTest, InfersTheWindowedShape) {
  const WindowCase& c = GetParam();
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(ConvolutionText(c));
  ExpectInferred(inference, c.expected, c.message);
}

// Ends in a comma and a blank so that a pad attribute can be appended directly.
constexpr char kStrides2[] =
    "x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, "
    "y_dilation_rate = 1 : i32, ";

// VALID gives (in - span) / stride + 1, rounded down before the addition, where span = (kernel -
// 1) * dilation + 1. Valid: (5 - 3) / 2 + 1 = 2. Dilated: y is 7 - 5 + 1 = 3, x is 9 - 3 + 1 = 7.
// NonSquare: y is (9 - 3) / 2 + 1 = 4, x is (12 - 5) / 3 + 1 = 3. SAME rounds in / stride up, so 5
// / 2 gives 3. Defaults behaves as VALID with stride and dilation 1. An input one below the kernel
// yields an extent of 0, while one two below it fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvolutionInferenceTest,
    ::testing::Values(
        WindowCase{"Valid",
                   "1x5x5x8",
                   "16x3x3x8",
                   absl::StrCat(kStrides2, "pad = \"VALID\""),
                   {1, 2, 2, 16}},
        WindowCase{"Same",
                   "1x5x5x8",
                   "16x3x3x8",
                   absl::StrCat(kStrides2, "pad = \"SAME\""),
                   {1, 3, 3, 16}},
        // A 3 x 3 kernel dilated by 2 spans 5.
        WindowCase{"Dilated",
                   "1x7x9x8",
                   "4x3x3x8",
                   "y_dilation_rate = 2 : i32, pad = \"VALID\"",
                   {1, 3, 7, 4}},
        // Kernel 3 x 5 with strides 2 and 3: each extent with its own.
        WindowCase{"NonSquare",
                   "1x9x12x8",
                   "4x3x5x8",
                   "y_stride = 2 : i32, x_stride = 3 : i32, pad = \"VALID\"",
                   {1, 4, 3, 4}},
        WindowCase{"InputOneBelowTheKernel",
                   "1x2x5x8",
                   "4x3x3x8",
                   "pad = \"VALID\"",
                   {1, 0, 3, 4}},
        WindowCase{"Rank3", "5x5x8", "4x3x3x8", "pad = \"SAME\"", {5, 5, 4}},
        WindowCase{"Defaults", "1x5x6x8", "4x3x3x8", "", {1, 3, 4, 4}},
        WindowCase{"Rank2",
                   "5x8",
                   "4x3x3x8",
                   "",
                   {},
                   "input should be a 3-D or 4-D tensor: 5, 8"},
        WindowCase{"InputTooSmall",
                   "1x1x5x8",
                   "4x3x3x8",
                   "",
                   {},
                   "Invalid parameters for valid padding in_dim=1, "
                   "kernel_dim=3."},
        WindowCase{"Custom",
                   "1x5x5x8",
                   "4x3x3x8",
                   "pad = \"CUSTOM\"",
                   {},
                   "Unsupported padding 255."},
        // The padding service refuses a stride below 1.
        WindowCase{"StrideZero",
                   "1x5x5x8",
                   "4x3x3x8",
                   "x_stride = 0 : i32",
                   {},
                   "Invalid stride 0."},
        WindowCase{"DynamicInput",
                   "1x?x5x8",
                   "4x3x3x8",
                   "",
                   {},
                   "operand doesn't have a static shape: "
                   "'tensor<1x?x5x8xi8>'"},
        WindowCase{"Rank3Parameter",
                   "1x5x5x8",
                   "4x3x3",
                   "",
                   {},
                   "parameter should be a 4-D tensor:'tensor<4x3x3xi8>'"}),
    [](const auto& info) { return info.param.name; });

// A stride of 0 fails the inference, so the inferred-shape check passes.
TEST(ConvolutionVerifyTest, StrideZeroFailsInTheInferenceButVerifies) {
  VtlTestContext test;
  // With x_stride 1 the inference would give 1x3x3x4, which differs from the declared 1x3x1x4. The
  // empty message list therefore shows that a failed inference leaves the declared shape
  // uncompared.
  EXPECT_THAT(test.Verify(R"(
    func.func @f(%in: tensor<1x5x5x8xi8>, %p: tensor<4x3x3x8xi8>, %b: none) {
      %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 0 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<4x3x3x8xi8>, none) -> tensor<1x3x1x4xi8>
      return
    })"),
              IsEmpty());
}

TEST(ConvolutionOpsTest, DerivedAttributesReadParameterAndOutput) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x2x8xi8>, %dp: tensor<16x5x4x1xi8>, %b: none) {
      %0 = "vtl.convolution"(%in, %p, %b) {} : (tensor<1x5x5x8xi8>, tensor<16x3x2x8xi8>, none) -> tensor<*xi8>
      %1 = "vtl.depthwise_convolution"(%in, %dp, %b) {} : (tensor<1x5x5x8xi8>, tensor<16x5x4x1xi8>, none) -> tensor<*xi8>
      %2 = "vtl.transposed_convolution"(%in, %p, %b) {} : (tensor<1x5x5x8xi8>, tensor<16x3x2x8xi8>, none) -> tensor<1x10x11x16xi8>
      %3 = "vtl.transposed_convolution"(%in, %p, %b) {} : (tensor<1x5x5x8xi8>, tensor<16x3x2x8xi8>, none) -> tensor<10x11x16xi8>
      return
    })");
  ASSERT_TRUE(module);
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  // Ops are taken in text order, so a new op in the text needs a matching step here.
  auto it = block.begin();
  auto convolution = llvm::cast<ConvolutionOp>(*it++);
  // The parameter 16x3x2x8 has a different size in each dimension, so reading the wrong one, or
  // swapping y and x, changes an answer.
  EXPECT_EQ(convolution.GetZOutDim(), 16);
  EXPECT_EQ(convolution.GetKernelYDim(), 3);
  EXPECT_EQ(convolution.GetKernelXDim(), 2);
  DictionaryAttr derived = convolution.materializeDerivedAttributes();
  EXPECT_EQ(derived.size(), 3u);
  EXPECT_EQ(llvm::cast<IntegerAttr>(derived.get("kernel_x_dim")).getInt(), 2);
  EXPECT_TRUE(convolution.isDerivedAttribute("z_out_dim"));
  // An ordinary attribute is not reported as derived, even though the text leaves it unset.
  EXPECT_FALSE(convolution.isDerivedAttribute("x_stride"));

  auto depthwise = llvm::cast<DepthwiseConvolutionOp>(*it++);
  EXPECT_EQ(depthwise.GetKernelYDim(), 5);
  EXPECT_EQ(depthwise.GetKernelXDim(), 4);
  // The depthwise op derives its kernel sizes but has no z_out_dim, unlike the plain convolution
  // above.
  EXPECT_FALSE(depthwise.isDerivedAttribute("z_out_dim"));

  auto transposed = llvm::cast<TransposedConvolutionOp>(*it++);
  EXPECT_EQ(transposed.GetZOutDim(), 16);
  // The output sizes come from the declared result 1x10x11x16, not from the input, whose y and x
  // are both 5.
  EXPECT_EQ(transposed.GetYOutDim(), 10);
  EXPECT_EQ(transposed.GetXOutDim(), 11);
  EXPECT_EQ(transposed.GetKernelYDim(), 3);
  auto rank3 = llvm::cast<TransposedConvolutionOp>(*it++);
  // The result 10x11x16 has no batch dimension, so y is found third from the end. Index 1 from the
  // front, right for rank 4, would give 11 here.
  EXPECT_EQ(rank3.GetYOutDim(), 10);
  EXPECT_EQ(rank3.materializeDerivedAttributes().size(), 5u);
}

}  // namespace
}  // namespace mlir::veltran_layer
