/*
 * Tests the one-hot shape rule through its two entrances, type inference on parsed text and the
 * C++ builder, and the interface answers of the one-hot ops. The parameterized suite feeds text
 * from OneHot to the inference and compares dimensions and messages. The builder tests parse the
 * same text for its constant and arguments, then create further ops behind the constant. Message
 * lists are compared exactly, so a failure that should be silent is checked as strictly as one
 * that should report.
 */
#include "mlir/layer/ir/one_hot_ops.h"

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

// A function whose operations are the depth constant (or %arg when `depth`
// is empty) and a one-hot of [2, 3] indices at `axis`.
std::string OneHot(const std::string& depth, int axis) {
  // A bracket in the literal marks the two-element depth, which needs a different tensor type in
  // both the constant and the operand list.
  const bool pair = depth.find('[') != std::string::npos;
  const std::string depth_type = pair ? "tensor<2xi32>" : "tensor<i32>";
  // With an empty depth no constant is printed, so the one-hot becomes the first operation of the
  // function.
  std::string depth_op =
      depth.empty()
          ? ""
          : absl::StrCat("  %d = \"vtl.generic_constant\"() {value = ", depth,
                         " : ", depth_type, "} : () -> ", depth_type, "\n");
  return absl::StrCat(
      "func.func @f(%in: tensor<2x3xi32>, %arg: tensor<i32>, %v: "
      "tensor<f32>) {\n",
      depth_op, "  %0 = \"vtl.one_hot\"(%in, ", depth.empty() ? "%arg" : "%d",
      ", %v, %v) {axis = ", axis, " : i32} : (tensor<2x3xi32>, ",
      depth.empty() ? "tensor<i32>" : depth_type,
      ", tensor<f32>, tensor<f32>) -> tensor<*xf32>\n  return\n}");
}

// One row of the suite. A failing row may still have no messages, which states that the failure
// must be silent.
struct OneHotCase {
  std::string name;
  std::string depth;
  int axis;
  std::vector<int64_t> expected;  // empty: the inference fails
  std::vector<std::string> messages = {};
};

class OneHotInferenceTest : public ::testing::TestWithParam<OneHotCase> {};

TEST_P(OneHotInferenceTest, InsertsTheDepth) {
  const OneHotCase& c = GetParam();
  VtlTestContext test;
  // The index selects the one-hot: 0 when it stands alone, 1 when the depth constant precedes it.
  VtlTestContext::Inference inference =
      test.Infer(OneHot(c.depth, c.axis), c.depth.empty() ? 0 : 1);
  ASSERT_TRUE(inference.parsed);
  EXPECT_THAT(inference.silent_messages, IsEmpty());
  EXPECT_THAT(inference.messages, ElementsAreArray(c.messages));
  // An empty expected shape doubles as the failure marker, so a successful rank-0 result could not
  // be expressed in this table.
  EXPECT_EQ(inference.succeeded, !c.expected.empty());
  if (inference.succeeded)
    EXPECT_THAT(inference.dims, ElementsAreArray(c.expected));
}

constexpr char kAxis[] = "'axis' should be in [-input_rank - 1, input_rank]";

// The input has rank 2, so the valid axes run from -3 to 2, and the cases take both ends and the
// first value beyond each. Axis 2 and axis -1 both append, giving [2, 3, 5]; axis 0 and axis -3
// both prepend, giving [5, 2, 3]. The three rows with an unusable depth expect no message, because
// the rule gives up on the depth before it looks at the axis.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneHotInferenceTest,
    ::testing::Values(OneHotCase{"Last", "dense<5>", -1, {2, 3, 5}},
                      OneHotCase{"Front", "dense<5>", 0, {5, 2, 3}},
                      OneHotCase{"FrontFromTheEnd", "dense<5>", -3, {5, 2, 3}},
                      OneHotCase{"Appended", "dense<5>", 2, {2, 3, 5}},
                      OneHotCase{"AxisPastTheEnd", "dense<5>", 3, {}, {kAxis}},
                      OneHotCase{
                          "AxisBeforeTheFront", "dense<5>", -4, {}, {kAxis}},
                      OneHotCase{"DepthNotConstant", "", -1, {}},
                      OneHotCase{"DepthOfTwoElements", "dense<[5, 6]>", -1, {}},
                      // Would build a negative dimension.
                      OneHotCase{"NegativeDepth", "dense<-2>", -1, {}}),
    [](const auto& info) { return info.param.name; });

// Covers two depths that the shape rule rejects: the constant -2, and function argument 1, which
// has no defining constant. Neither stops the builder from creating an op with a known element
// type.
TEST(OneHotOpTest, BuilderFallsBackToUnrankedWithoutAConstantDepth) {
  VtlTestContext test;
  auto module = test.Parse(OneHot("dense<-2>", -1));
  ASSERT_TRUE(module);
  Operation* depth = VtlTestContext::FirstOp(*module);
  auto function = llvm::cast<func::FuncOp>(depth->getParentOp());
  // Inserting after the constant keeps its definition ahead of the new uses.
  OpBuilder builder(depth->getNextNode());
  Value indices = function.getArgument(0);
  Value value = function.getArgument(2);
  auto build = [&](Value depth_value, int axis) {
    return builder
        .create<OneHotOp>(builder.getUnknownLoc(), indices, depth_value, value,
                          value, builder.getI32IntegerAttr(axis))
        .getType();
  };
  EXPECT_EQ(build(depth->getResult(0), -1),
            UnrankedTensorType::get(builder.getF32Type()));
  EXPECT_EQ(build(function.getArgument(1), -1),
            UnrankedTensorType::get(builder.getF32Type()));
  // Earlier messages are dropped so that the check below sees just this build. Axis 5 is out of
  // range for rank 2 as well, which makes the order of the two checks visible.
  test.messages().clear();
  EXPECT_EQ(build(depth->getResult(0), 5),
            UnrankedTensorType::get(builder.getF32Type()));
  EXPECT_THAT(test.messages(), IsEmpty());  // the negative depth fails first
}

TEST(OneHotOpTest, BuilderTypesByTheShapeRule) {
  VtlTestContext test;
  auto module = test.Parse(OneHot("dense<5>", -1));
  ASSERT_TRUE(module);
  Operation* depth = VtlTestContext::FirstOp(*module);
  auto function = llvm::cast<func::FuncOp>(depth->getParentOp());
  OpBuilder builder(depth->getNextNode());
  auto build = [&](int axis) {
    return builder
        .create<OneHotOp>(builder.getUnknownLoc(), function.getArgument(0),
                          depth->getResult(0), function.getArgument(2),
                          function.getArgument(2),
                          builder.getI32IntegerAttr(axis))
        .getType();
  };
  // Axis 1 puts the depth between the two index dimensions: [2, 3] becomes [2, 5, 3].
  EXPECT_EQ(build(1), RankedTensorType::get({2, 5, 3}, builder.getF32Type()));
  test.messages().clear();
  // Axis 4 is past the rank of 2. Unlike the bad-depth cases this one reports, since the builder
  // passes its location to the shape rule, and the type is unranked all the same.
  EXPECT_EQ(build(4), UnrankedTensorType::get(builder.getF32Type()));
  EXPECT_THAT(test.messages(), ElementsAre(kAxis));
}

TEST(OneHotOpTest, InterfaceAnswers) {
  VtlTestContext test;
  // Both ops are written with explicit result types, so nothing is inferred here. The second
  // directly follows the first, which is how getNextNode finds it below.
  auto module = test.Parse(
      "func.func @f(%in: tensor<2xi32>, %d: tensor<i32>, %v: tensor<i32>) {\n"
      "  %0 = \"vtl.one_hot\"(%in, %d, %v, %v) {axis = -1 : i32} : "
      "(tensor<2xi32>, tensor<i32>, tensor<i32>, tensor<i32>) -> "
      "tensor<2x3xi32>\n"
      "  %1 = \"vtl.one_hot_xelo\"(%in) {depth = 3 : i32, on_value = 1 : i32, "
      "off_value = 0 : i32, dimension_index = -1 : i32} : (tensor<2xi32>) -> "
      "tensor<2x3xi32>\n  return\n}");
  ASSERT_TRUE(module);
  Operation* one_hot = VtlTestContext::FirstOp(*module);
  auto support = llvm::cast<XeloSupportOpInterface>(one_hot);
  // The plain one-hot must answer no to both support queries.
  EXPECT_FALSE(support.CheckSupported());
  EXPECT_FALSE(support.IsSupported());
  auto axis = llvm::cast<AxisOpInterface>(one_hot->getNextNode());
  EXPECT_EQ(axis.GetAxisAttributeName(), "dimension_index");
  EXPECT_EQ(axis.GetAxisOperandIndex(), 0u);
}

}  // namespace
}  // namespace mlir::veltran_layer
