/*
 * Checks the reduction op's shape inference and its support answers, on one-op functions whose
 * text comes from a shared builder. One table pairs inputs and axes with the inferred dimensions
 * or the failure message; the other pairs them with the two support answers. The second test
 * parses only and queries the op through its interfaces.
 */
#include "mlir/layer/ir/reduction_ops.h"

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

// The input and dimensions are spliced in as they stand, so each must carry its full type, as in
// "dense<3> : tensor<1xi32>". The result is unranked f32 whatever the input's element type is,
// which leaves the input to decide the type-dependent answers.
std::string ReductionText(const std::string& op_type, const std::string& input,
                          const std::string& dimensions) {
  return absl::StrCat("func.func @f(%a: ", input,
                      ") {\n  %0 = \"vtl.reduction\"(%a) {op_type = \"",
                      op_type, "\", dimensions = ", dimensions, "} : (", input,
                      ") -> tensor<*xf32>\n  return\n}");
}

// An empty `expected` marks a failure, so a successful rank-0 result can't be written as a row.
// The name becomes part of the gtest name and must be unique within the table.
struct ReductionCase {
  std::string name;
  std::string input;
  std::string dimensions;
  std::vector<int64_t> expected;  // empty: the inference fails
  std::string message = {};
};

class ReductionInferenceTest : public ::testing::TestWithParam<ReductionCase> {
};

TEST_P(ReductionInferenceTest, KeepsReducedDimensionsAsOnes) {
  const ReductionCase& c = GetParam();
  VtlTestContext test;
  VtlTestContext::Inference inference =
      test.Infer(ReductionText("SUM", c.input, c.dimensions));
  // Checked first, since text that doesn't parse would otherwise look like a failed inference.
  ASSERT_TRUE(inference.parsed);
  // Placed ahead of the branch, so it holds for successes and failures alike.
  EXPECT_THAT(inference.silent_messages, IsEmpty());
  if (c.expected.empty()) {
    EXPECT_FALSE(inference.succeeded);
    // ElementsAre demands exactly one message, so a second report of the same failure would be
    // caught.
    EXPECT_THAT(inference.messages, ElementsAre(c.message));
  } else {
    ASSERT_TRUE(inference.succeeded);
    EXPECT_THAT(inference.dims, ElementsAreArray(c.expected));
  }
}

// Negative counts from the end: -1 + 4 = 3, the dimension of size 16. Scalar gives the axis as a
// rank-0 tensor, which still holds one value. Twice names dimension 1 as both 1 and -1 and reduces
// it once. OutOfRange uses the first axis past the end of rank 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReductionInferenceTest,
    ::testing::Values(
        ReductionCase{"Inner",
                      "tensor<1x8x8x16xf32>",
                      "dense<[1, 2]> : tensor<2xi32>",
                      {1, 1, 1, 16}},
        ReductionCase{"Negative",
                      "tensor<1x8x8x16xf32>",
                      "dense<-1> : tensor<1xi32>",
                      {1, 8, 8, 1}},
        ReductionCase{
            "Scalar", "tensor<2x3xf32>", "dense<0> : tensor<i32>", {1, 3}},
        ReductionCase{"Twice",
                      "tensor<2x3xf32>",
                      "dense<[1, -1]> : tensor<2xi32>",
                      {2, 1}},
        ReductionCase{"OutOfRange",
                      "tensor<2x3xf32>",
                      "dense<2> : tensor<1xi32>",
                      {},
                      "invalid reduction dimension (dimension 2, input rank "
                      "2)"},
        ReductionCase{"Dynamic",
                      "tensor<?x3xf32>",
                      "dense<1> : tensor<1xi32>",
                      {},
                      "operand doesn't have a static shape: "
                      "'tensor<?x3xf32>'"}),
    [](const auto& info) { return info.param.name; });

// The two answers are separate columns because neither follows from the other; the table has rows
// where just one of them is true.
struct SupportCase {
  std::string name;
  std::string op_type;
  std::string input;
  std::string dimensions;
  bool check_supported;
  bool has_support_check;
};

class ReductionSupportTest : public ::testing::TestWithParam<SupportCase> {};

TEST_P(ReductionSupportTest, AnswersByAxesTypesAndOpType) {
  const SupportCase& c = GetParam();
  VtlTestContext test;
  // The module owns the op, so it has to outlive the op and interface handles taken from it below.
  OwningOpRef<ModuleOp> module =
      test.Parse(ReductionText(c.op_type, c.input, c.dimensions));
  ASSERT_TRUE(module);
  auto op = VtlTestContext::FirstOp(*module);
  auto support = llvm::cast<XeloSupportOpInterface>(op);
  EXPECT_EQ(support.CheckSupported(), c.check_supported);
  EXPECT_EQ(support.HasSupportCheck(), c.has_support_check);
  // The axis description is the same for each row, whatever the input type, rank or op type.
  auto axis = llvm::cast<AxisOpInterface>(op);
  EXPECT_EQ(axis.GetAxisAttributeName(), "dimensions");
  EXPECT_EQ(axis.GetAxisOperandIndex(), 0u);
}

// The rank-5 pair marks the boundary of the outer axes: 1 is still outer, 2 is not. Unranked
// accepts axis 0, which OuterAxis refuses once the rank is known. HalfFloats and Integers split
// the answers in opposite ways: f16 passes the axis check but has no support check, while i32
// tensors have one and are refused by it. The logical ops differ from InnerAxis only in op type,
// so the false answer comes from that alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReductionSupportTest,
    ::testing::Values(SupportCase{"InnerAxis", "SUM", "tensor<1x8x8x16xf32>",
                                  "dense<3> : tensor<1xi32>", true, true},
                      SupportCase{"OuterAxis", "SUM", "tensor<1x8x8x16xf32>",
                                  "dense<0> : tensor<1xi32>", false, true},
                      SupportCase{"Rank5Axis1", "SUM", "tensor<1x2x8x8x16xf32>",
                                  "dense<1> : tensor<1xi32>", false, true},
                      SupportCase{"Rank5Axis2", "SUM", "tensor<1x2x8x8x16xf32>",
                                  "dense<2> : tensor<1xi32>", true, true},
                      SupportCase{"Unranked", "SUM", "tensor<*xf32>",
                                  "dense<0> : tensor<1xi32>", true, true},
                      SupportCase{"LogicalOr", "LOGICAL_OR",
                                  "tensor<1x8x8x16xf32>",
                                  "dense<3> : tensor<1xi32>", true, false},
                      SupportCase{"LogicalAnd", "LOGICAL_AND",
                                  "tensor<1x8x8x16xf32>",
                                  "dense<3> : tensor<1xi32>", true, false},
                      SupportCase{"HalfFloats", "SUM", "tensor<1x8x8x16xf16>",
                                  "dense<3> : tensor<1xi32>", true, false},
                      SupportCase{"Integers", "SUM", "tensor<1x8x8x16xi32>",
                                  "dense<3> : tensor<1xi32>", false, true},
                      // An axis outside the rank is refused, not a crash.
                      SupportCase{"OutOfRange", "SUM", "tensor<1x8x8x16xf32>",
                                  "dense<4> : tensor<1xi32>", false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mlir::veltran_layer
