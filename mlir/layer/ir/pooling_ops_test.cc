/*
 * Tests pooling shape inference with a table of inputs and attribute strings. Each row is turned
 * into a one-op function with an unranked result, inferred, and compared with the expected shape
 * or the expected message.
 */
#include "mlir/layer/ir/pooling_ops.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One row of the table; the input is written as the dimensions alone, such as 1x8x8x16, since the
// test appends the element type.
struct PoolingCase {
  std::string name;
  std::string input;
  std::string attributes;
  std::vector<int64_t> expected;  // empty: the inference fails
  std::string message = {};
};

class PoolingInferenceTest : public ::testing::TestWithParam<PoolingCase> {};

TEST_P(PoolingInferenceTest, InfersTheWindowedShape) {
  const PoolingCase& c = GetParam();
  VtlTestContext test;
  // The input dimensions appear twice, in the function's signature and in the op's type, and the
  // two must agree for the text to parse.
  VtlTestContext::Inference inference = test.Infer(absl::StrCat(
      "func.func @f(%in: tensor<", c.input,
      "xi8>) {\n  %0 = \"vtl.pooling\"(%in) {", c.attributes, "} : (tensor<",
      c.input, "xi8>) -> tensor<*xi8>\n  return\n}"));
  ExpectInferred(inference, c.expected, c.message);
}

// Uses one kernel size and one stride for both directions; rows that need them to differ spell out
// their attributes.
std::string Window(int kernel, int stride, const char* pad) {
  return absl::StrCat(
      "kernel_y_dim = ", kernel, " : i32, kernel_x_dim = ", kernel,
      " : i32, y_stride = ", stride, " : i32, x_stride = ", stride,
      " : i32, pad = \"", pad, "\"");
}

// VALID extents are floor((size - kernel) / stride) + 1: 8 with kernel 3 and stride 2 gives 3,
// where SAME rounds 8 / 2 up to 4. The non-square row gives (9 - 3) / 2 + 1 = 4 and floor((12 - 5)
// / 3) + 1 = 3, so exchanged directions would show. An input one below the kernel succeeds with
// extent 2 - 3 + 1 = 0. KernelZero and MissingKernel have both sizes wrong but name kernel_y_dim
// alone, because it is read first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolingInferenceTest,
    ::testing::Values(
        PoolingCase{
            "Valid2x2", "1x8x8x16", Window(2, 2, "VALID"), {1, 4, 4, 16}},
        PoolingCase{"Same3x3", "1x8x8x16", Window(3, 2, "SAME"), {1, 4, 4, 16}},
        PoolingCase{
            "Valid3x3", "1x8x8x16", Window(3, 2, "VALID"), {1, 3, 3, 16}},
        PoolingCase{"Rank3", "8x8x16", Window(2, 2, "VALID"), {4, 4, 16}},
        // Kernel 3 x 5 with strides 2 and 3: each extent with its own.
        PoolingCase{
            "NonSquare",
            "1x9x12x16",
            "kernel_y_dim = 3 : i32, kernel_x_dim = 5 : i32, y_stride = "
            "2 : i32, x_stride = 3 : i32, pad = \"VALID\"",
            {1, 4, 3, 16}},
        PoolingCase{"InputOneBelowTheKernel",
                    "1x2x8x16",
                    Window(3, 1, "VALID"),
                    {1, 0, 6, 16}},
        PoolingCase{"Rank2",
                    "8x16",
                    Window(2, 2, "VALID"),
                    {},
                    "input should be a 3-D or 4-D tensor: 8, 16"},
        PoolingCase{"StrideZero",
                    "1x8x8x16",
                    Window(2, 0, "VALID"),
                    {},
                    "Invalid stride 0."},
        PoolingCase{"KernelZero",
                    "1x8x8x16",
                    Window(0, 1, "VALID"),
                    {},
                    "'kernel_y_dim' is not a positive size"},
        PoolingCase{"MissingKernel",
                    "1x8x8x16",
                    "",
                    {},
                    "'kernel_y_dim' is not a positive size"},
        PoolingCase{"Dynamic",
                    "1x?x8x16",
                    Window(2, 2, "VALID"),
                    {},
                    "operand doesn't have a static shape: "
                    "'tensor<1x?x8x16xi8>'"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mlir::veltran_layer
