/*
 * Tests the three shape rules as tables of cases and then the reshape operations built on them.
 * One shared helper runs a rule twice per case, first without and then with a location, and
 * compares the result and the collected messages. Small lambdas adapt the differing signatures of
 * the rules to that helper. The remaining tests go through parsed modules and cover derived
 * dimensions, the builders' result types and inference from a constant operand.
 */
#include "mlir/layer/ir/reshape_ops.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One row of a table for any of the three rules. The expected shape is read on success and the
// message on failure, so failing rows leave the shape empty.
struct RuleCase {
  std::string name;
  std::vector<int64_t> input;  // the element count for dynamic reshape
  std::vector<int32_t> entries;
  std::vector<int64_t> expected;  // with `succeeds`
  bool succeeds;
  std::string message = {};
};

// Runs a shape rule with and without a location: the same answer, and a
// message only with one.
template <typename Rule>
void ExpectRule(const RuleCase& c, Rule rule) {
  // Created anew for each row, so messages from one case cannot reach another. It also supplies
  // the MLIR context the unknown location needs.
  VtlTestContext test;
  // The first run has no location and must stay silent even when the rule fails.
  llvm::SmallVector<int64_t> silent;
  EXPECT_EQ(succeeded(rule(std::nullopt, c, silent)), c.succeeds);
  EXPECT_THAT(test.messages(), IsEmpty());
  llvm::SmallVector<int64_t> output;
  LogicalResult result = rule(UnknownLoc::get(test.context()), c, output);
  // Stops the helper on a wrong outcome, since the comparisons below would then look at the wrong
  // field.
  ASSERT_EQ(succeeded(result), c.succeeds);
  if (c.succeeds) {
    EXPECT_THAT(output, ElementsAreArray(c.expected));
    EXPECT_THAT(test.messages(), IsEmpty());
  } else {
    EXPECT_THAT(test.messages(), ElementsAre(c.message));
  }
}

class DynamicReshapeRuleTest : public ::testing::TestWithParam<RuleCase> {};
TEST_P(DynamicReshapeRuleTest, CompletesTheUnknownDimension) {
  ExpectRule(GetParam(), [](std::optional<Location> location, const RuleCase& c,
                            llvm::SmallVectorImpl<int64_t>& output) {
    // This rule completes its list in place, so the entries are copied into the output before the
    // call.
    output.assign(c.entries.begin(), c.entries.end());
    return InferDynamicReshapeShape(location, c.input[0], output);
  });
}
// In the Middle row 24 / (2 * 3) gives 4. In Truncating 10 / 3 gives 3 and the remainder is
// dropped without an error. Known and Empty have no -1, so their entries come back as they are.
// The names become part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicReshapeRuleTest,
    ::testing::Values(
        RuleCase{"Middle", {24}, {2, -1, 3}, {2, 4, 3}, true},
        RuleCase{"Known", {24}, {4, 6}, {4, 6}, true},
        RuleCase{"Truncating", {10}, {3, -1}, {3, 3}, true},
        RuleCase{"Empty", {24}, {}, {}, true},
        RuleCase{"TwoUnknown",
                 {24},
                 {-1, -1},
                 {},
                 false,
                 "Dynamic shape dims are more than two, cannot infer the "
                 "shape."},
        RuleCase{"BelowMinusOne",
                 {24},
                 {-2, 12},
                 {},
                 false,
                 "Target dimension -2 is below -1."},
        RuleCase{"ZeroBesideUnknown",
                 {0},
                 {0, -1},
                 {},
                 false,
                 "Cannot infer a -1 dimension beside a dimension of size 0."}),
    [](const auto& info) { return info.param.name; });

class ExpandDimsRuleTest : public ::testing::TestWithParam<RuleCase> {};
TEST_P(ExpandDimsRuleTest, InsertsOnes) {
  ExpectRule(GetParam(), [](std::optional<Location> location, const RuleCase& c,
                            llvm::SmallVectorImpl<int64_t>& output) {
    // Entries and input stay separate here, and the rule clears the output itself.
    return InferExpandDimsShape(location, c.input, c.entries, output);
  });
}
// At rank 2 the valid entries run from -3 to 2, so 3 and -4 sit just outside. BackNegative maps -1
// to (-1 + 3) % 3 = 2, the place after the last dimension. RepeatedBothSigns shows that 2 and -1
// count as the same place.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandDimsRuleTest,
    ::testing::Values(
        RuleCase{"Front", {2, 3}, {0}, {1, 2, 3}, true},
        RuleCase{"BackNegative", {2, 3}, {-1}, {2, 3, 1}, true},
        RuleCase{"Back", {2, 3}, {2}, {2, 3, 1}, true},
        RuleCase{"FrontNegative", {2, 3}, {-3}, {1, 2, 3}, true},
        RuleCase{"Two", {2, 3}, {0, 2}, {1, 2, 1, 3}, true},
        RuleCase{
            "TooHigh", {2, 3}, {3}, {}, false, "Dimension is out of range."},
        RuleCase{
            "TooLow", {2, 3}, {-4}, {}, false, "Dimension is out of range."},
        RuleCase{
            "Repeated", {2, 3}, {0, 0}, {}, false, "Dimension is repeated."},
        RuleCase{"RepeatedBothSigns",
                 {2, 3},
                 {2, -1},
                 {},
                 false,
                 "Dimension is repeated."}),
    [](const auto& info) { return info.param.name; });

class SqueezeRuleTest : public ::testing::TestWithParam<RuleCase> {};
TEST_P(SqueezeRuleTest, RemovesOnes) {
  ExpectRule(GetParam(), [](std::optional<Location> location, const RuleCase& c,
                            llvm::SmallVectorImpl<int64_t>& output) {
    // An empty list of entries is meaningful to this rule: it removes every dimension of size 1.
    return InferSqueezeShape(location, c.input, c.entries, output);
  });
}
// At rank 4 the valid entries run from -4 to 3. Negative maps -2 to position 2 and leaves {1, 2,
// 3}. Twice names position 0 as 0 and as -4 and still removes it once, unlike the expand rule,
// which refuses repeats. A dynamic size survives the empty list but cannot be named, because it is
// not known to be 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqueezeRuleTest,
    ::testing::Values(RuleCase{"All", {1, 2, 1, 3}, {}, {2, 3}, true},
                      RuleCase{"First", {1, 2, 1, 3}, {0}, {2, 1, 3}, true},
                      RuleCase{"Negative", {1, 2, 1, 3}, {-2}, {1, 2, 3}, true},
                      RuleCase{"Twice", {1, 2, 1, 3}, {0, -4}, {2, 1, 3}, true},
                      RuleCase{"AllKeepsDynamic",
                               {1, ShapedType::kDynamic, 1, 3},
                               {},
                               {ShapedType::kDynamic, 3},
                               true},
                      RuleCase{"ListedDynamic",
                               {1, ShapedType::kDynamic, 3},
                               {1},
                               {},
                               false,
                               "Dimension is not one in squeezed dim."},
                      RuleCase{"NotOne",
                               {1, 2, 1, 3},
                               {1},
                               {},
                               false,
                               "Dimension is not one in squeezed dim."},
                      RuleCase{"TooHigh",
                               {1, 2, 1, 3},
                               {4},
                               {},
                               false,
                               "Dimension is out of range."},
                      RuleCase{"TooLow",
                               {1, 2, 1, 3},
                               {-5},
                               {},
                               false,
                               "Dimension is out of range."}),
    [](const auto& info) { return info.param.name; });

TEST(ReshapeOpsTest, DerivedDimensionsCountFromTheInnermost) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<720xi8>, %b: tensor<5xi8>) {
      %0 = "vtl.reshape"(%b) : (tensor<5xi8>) -> tensor<5xi8>
      %1 = "vtl.reshape"(%a) : (tensor<720xi8>) -> tensor<2x3x4x5x6xi8>
      return
    })");
  ASSERT_TRUE(module);
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  // The first reshape has the same type on both sides and is there for its rank 1 result: its one
  // size is read as the innermost dimension, and the three others default to 1.
  auto vector = llvm::cast<ReshapeOp>(block.front());
  EXPECT_EQ(vector.GetBatchOutDim(), 1);
  EXPECT_EQ(vector.GetYOutDim(), 1);
  EXPECT_EQ(vector.GetXOutDim(), 1);
  EXPECT_EQ(vector.GetZOutDim(), 5);
  auto rank5 = llvm::cast<ReshapeOp>(*std::next(block.begin()));
  // For 2x3x4x5x6 the four getters return the last four sizes, 3, 4, 5 and 6; the leading 2
  // appears in none of them.
  EXPECT_EQ(rank5.GetBatchOutDim(), 3);
  EXPECT_EQ(rank5.GetYOutDim(), 4);
  EXPECT_EQ(rank5.GetXOutDim(), 5);
  EXPECT_EQ(rank5.GetZOutDim(), 6);
  DictionaryAttr derived = rank5.materializeDerivedAttributes();
  // The derived values can also be had as one dictionary, with four entries.
  EXPECT_EQ(derived.size(), 4u);
  EXPECT_TRUE(rank5.isDerivedAttribute("batch_out_dim"));
  auto support = llvm::cast<XeloSupportOpInterface>(rank5.getOperation());
  EXPECT_TRUE(support.CheckSupported());
}

TEST(ReshapeOpsTest, AxesBuildersInferTheirResultType) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<2x3xi8>, %s: tensor<1x2x1x3xi8>, %u: tensor<*xi8>) { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  OpBuilder builder(test.context());
  builder.setInsertionPointToStart(&function.front());
  Location location = builder.getUnknownLoc();
  // Inserting at 0 and 2 turns 2x3 into 1x2x1x3. The i32 tensor attribute is the dense integer
  // kind that the operations read their axes from.
  auto expand = builder.create<PseudoExpandDimsOp>(
      location, function.getArgument(0), builder.getI32TensorAttr({0, 2}));
  EXPECT_EQ(expand.getType(),
            RankedTensorType::get({1, 2, 1, 3}, builder.getI8Type()));
  // No axes are given, so both dimensions of size 1 are dropped from 1x2x1x3.
  auto squeeze = builder.create<PseudoSqueezeOp>(
      location, function.getArgument(1), builder.getI32TensorAttr({}));
  EXPECT_EQ(squeeze.getType(),
            RankedTensorType::get({2, 3}, builder.getI8Type()));
  // Without a rank the rule is not run, so the result is unranked and no message appears.
  auto unranked = builder.create<PseudoSqueezeOp>(
      location, function.getArgument(2), builder.getI32TensorAttr({0}));
  EXPECT_TRUE(llvm::isa<UnrankedTensorType>(unranked.getType()));
  // Checked before the failing build, so that the one message expected at the end can come from
  // that build alone.
  EXPECT_THAT(test.messages(), IsEmpty());
  // A failing rule reports at the state's location; the type is unranked.
  auto failing = builder.create<PseudoExpandDimsOp>(
      location, function.getArgument(0), builder.getI32TensorAttr({5}));
  EXPECT_TRUE(llvm::isa<UnrankedTensorType>(failing.getType()));
  EXPECT_THAT(test.messages(), ElementsAre("Dimension is out of range."));
}

TEST(ReshapeOpsTest, DynamicReshapeReadsAGenericConstant) {
  VtlTestContext test;
  // The input has 2 * 12 = 24 elements and the known entries multiply to 6, so the -1 becomes 4.
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%a: tensor<2x12xi8>) {
      %s = "vtl.generic_constant"() {value = dense<[2, -1, 3]> : tensor<3xi32>} : () -> tensor<3xi32>
      %0 = "vtl.pseudo_dynamic_reshape"(%a, %s) : (tensor<2x12xi8>, tensor<3xi32>) -> tensor<*xi8>
      return
    })",
                                                   1);
  ASSERT_TRUE(inference.succeeded);
  EXPECT_THAT(inference.dims, ElementsAre(2, 4, 3));

  // Here the target shape is a function argument with no defining constant. Inference fails, and
  // it does so without a message.
  inference = test.Infer(R"(
    func.func @f(%a: tensor<2x12xi8>, %s: tensor<3xi32>) {
      %0 = "vtl.pseudo_dynamic_reshape"(%a, %s) : (tensor<2x12xi8>, tensor<3xi32>) -> tensor<*xi8>
      return
    })");
  EXPECT_FALSE(inference.succeeded);
  EXPECT_THAT(inference.messages, IsEmpty());
}

}  // namespace
}  // namespace mlir::veltran_layer
