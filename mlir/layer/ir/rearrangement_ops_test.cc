/*
 * Runs shape inference for the space/depth pair on small functions assembled as text, then checks
 * the axis information of interleave. Each table row supplies the op, input shape and block size,
 * and either the expected dimensions or the expected message.
 */
#include "mlir/layer/ir/rearrangement_ops.h"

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

// The op is named without its "vtl." prefix, and the input is bare dimensions such as "1x4x6x3",
// since the test body adds the i8 element type. The name becomes part of the gtest name, so it
// must be unique and alphanumeric.
struct SpaceDepthCase {
  std::string name;
  std::string op;
  std::string input;
  std::string block_size;         // empty: no attribute
  std::vector<int64_t> expected;  // empty: the inference fails
  std::string message = {};
};

class SpaceDepthInferenceTest
    : public ::testing::TestWithParam<SpaceDepthCase> {};

// The result is written as an unranked tensor, so the text doesn't give the expected shape away.
TEST_P(SpaceDepthInferenceTest, InfersTheRearrangedShape) {
  const SpaceDepthCase& c = GetParam();
  VtlTestContext test;
  // An empty block size leaves the whole dictionary out, which is how the missing attribute is
  // reached; otherwise the value carries its type, as in {block_size = 2 : i32}.
  std::string attributes =
      c.block_size.empty() ? ""
                           : absl::StrCat("{block_size = ", c.block_size, "}");
  VtlTestContext::Inference inference = test.Infer(absl::StrCat(
      "func.func @f(%in: tensor<", c.input, "xi8>) {\n  %0 = \"vtl.", c.op,
      "\"(%in) ", attributes, " : (tensor<", c.input,
      "xi8>) -> tensor<*xi8>\n  return\n}"));
  ExpectInferred(inference, c.expected, c.message);
}

// Shared by the missing, negative and zero block sizes, which end in the same check.
constexpr char kNoBlock[] =
    "'block_size' attribute doesn't exist or has a negative value";

// ToDepth computes 4/2, 6/2 and 3*4, and ToSpace undoes it. The truncating rows use sizes that
// don't divide: 5/2 = 2 in height and width, and a depth of 5/4 = 1. Rank2 and Dynamic have a
// valid block size, so their failure comes from the operand.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpaceDepthInferenceTest,
    ::testing::Values(
        SpaceDepthCase{
            "ToDepth", "space_to_depth", "1x4x6x3", "2 : i32", {1, 2, 3, 12}},
        SpaceDepthCase{
            "ToDepthRank3", "space_to_depth", "4x6x3", "2 : i32", {2, 3, 12}},
        SpaceDepthCase{
            "BlockOfOne", "space_to_depth", "1x4x6x3", "1 : i32", {1, 4, 6, 3}},
        SpaceDepthCase{"ToDepthTruncates",
                       "space_to_depth",
                       "1x5x5x1",
                       "2 : i32",
                       {1, 2, 2, 4}},
        SpaceDepthCase{
            "ToSpace", "depth_to_space", "1x2x3x12", "2 : i32", {1, 4, 6, 3}},
        SpaceDepthCase{"ToSpaceTruncates",
                       "depth_to_space",
                       "1x1x1x5",
                       "2 : i32",
                       {1, 2, 2, 1}},
        SpaceDepthCase{"Rank2",
                       "space_to_depth",
                       "4x6",
                       "2 : i32",
                       {},
                       "operand is not a 3D or 4D tensor"},
        SpaceDepthCase{"Dynamic",
                       "depth_to_space",
                       "1x?x3x12",
                       "2 : i32",
                       {},
                       "operand doesn't have a static shape: "
                       "'tensor<1x?x3x12xi8>'"},
        SpaceDepthCase{
            "NoBlockSize", "space_to_depth", "1x4x6x3", "", {}, kNoBlock},
        SpaceDepthCase{"NegativeBlockSize",
                       "space_to_depth",
                       "1x4x6x3",
                       "-1 : i32",
                       {},
                       kNoBlock},
        // Would divide by zero.
        SpaceDepthCase{"ZeroBlockSize",
                       "depth_to_space",
                       "1x4x6x3",
                       "0 : i32",
                       {},
                       kNoBlock}),
    [](const auto& info) { return info.param.name; });

TEST(InterleaveOpTest, NamesItsAxis) {
  VtlTestContext test;
  // Two 1x2 inputs joined along axis 1 give 1x4, which agrees with mode = 1.
  auto module = test.Parse(
      "func.func @f(%a: tensor<1x2xi8>) {\n"
      "  %0 = \"vtl.interleave\"(%a, %a) {mode = 1 : i32} : (tensor<1x2xi8>, "
      "tensor<1x2xi8>) -> tensor<1x4xi8>\n  return\n}");
  ASSERT_TRUE(module);
  // The cast requires the op to implement the interface. The handle points into the module, which
  // must stay alive while it is used.
  auto axis = llvm::cast<AxisOpInterface>(VtlTestContext::FirstOp(*module));
  EXPECT_EQ(axis.GetAxisAttributeName(), "mode");
  EXPECT_EQ(axis.GetAxisOperandIndex(), 0u);
  // Dereferencing the interface gives the underlying operation, which can then be cast to the
  // concrete op.
  EXPECT_EQ(llvm::cast<InterleaveOp>(*axis).getMode(), 1);
}

}  // namespace
}  // namespace mlir::veltran_layer
