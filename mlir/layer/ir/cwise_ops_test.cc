/*
 * Writes cwise operations as MLIR text, or creates them with a builder, and compares the inferred
 * shapes, diagnostics and support answers with expected values. The parameterized suites take one
 * table row per test, expand its short shape strings into full tensor types and pass them through
 * CwiseText to a fresh VtlTestContext. The context then infers, verifies or parses the text, and
 * the test compares what comes back. The last two tests work without parameters: one loops over a
 * table of op types in a single context, the other calls the op's builders directly.
 */
#include "mlir/layer/ir/cwise_ops.h"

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

// The operand and result arguments are complete types such as tensor<4xf32>, not bare shapes. Each
// operand type is written twice, in the signature of @f and in the operation's own type, because
// the two must agree for the text to parse. The function returns nothing, so the result type can
// be changed freely, even to tensor<*xf32>, without touching the signature.
std::string CwiseText(const std::string& op_type, const std::string& lhs,
                      const std::string& rhs, const std::string& result) {
  return absl::StrCat("func.func @f(%a: ", lhs, ", %b: ", rhs,
                      ") {\n  %0 = \"vtl.cwise\"(%a, %b) {op_type = \"",
                      op_type,
                      "\", activation_function = "
                      "#vtl.activation_function<{name = \"NONE\"}>} : (",
                      lhs, ", ", rhs, ") -> ", result, "\n  return\n}");
}

struct BroadcastCase {
  // Becomes the last part of the gtest name, so it must be unique within the table and made of
  // letters, digits and underscores.
  std::string name;
  std::string lhs;
  std::string rhs;
  // Since emptiness stands for failure, a successful inference of a rank-0 shape cannot be written
  // as a row of this table.
  std::vector<int64_t> expected;  // empty: the inference fails
  std::string message = {};       // empty: silently
};

class CwiseInferenceTest : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(CwiseInferenceTest, InfersTheBroadcastShape) {
  const BroadcastCase& c = GetParam();
  VtlTestContext test;
  // The result is declared unranked, so the text holds no result shape that could agree or clash
  // with the inferred one.
  VtlTestContext::Inference inference =
      test.Infer(CwiseText("ADD", "tensor<" + c.lhs + "xf32>",
                           "tensor<" + c.rhs + "xf32>", "tensor<*xf32>"));
  ASSERT_TRUE(inference.parsed);
  // Checked for failing rows too: the Dynamic row expects its text in messages and still nothing
  // in silent_messages.
  EXPECT_THAT(inference.silent_messages, IsEmpty());
  if (c.expected.empty()) {
    EXPECT_FALSE(inference.succeeded);
    if (c.message.empty())
      EXPECT_THAT(inference.messages, IsEmpty());
    else
      EXPECT_THAT(inference.messages, ElementsAre(c.message));
  } else {
    // Stops the test on failure, so dims are compared only after an inference that succeeded.
    ASSERT_TRUE(inference.succeeded);
    EXPECT_THAT(inference.dims, ElementsAreArray(c.expected));
  }
}

// Shapes are aligned at their last dimension, and a 1 gives way to the other side: 4x1 with 1x5
// gives 4x5, and 16 meets the last dimension of 1x8x8x16. The pair 3 and 4 has no 1 to stretch, so
// it fails, and without a message. The unknown dimension in 1x? fails with a message that quotes
// the whole operand type.
INSTANTIATE_TEST_SUITE_P(
    Cases, CwiseInferenceTest,
    ::testing::Values(
        BroadcastCase{"TrailingVector", "1x8x8x16", "16", {1, 8, 8, 16}},
        BroadcastCase{"BothSides", "4x1", "1x5", {4, 5}},
        BroadcastCase{"Incompatible", "3", "4", {}},
        BroadcastCase{"Dynamic",
                      "1x?",
                      "4",
                      {},
                      "operand doesn't have a static shape: "
                      "'tensor<1x?xf32>'"}),
    [](const auto& info) { return info.param.name; });

struct FiveDimensionCase {
  std::string name;
  std::string lhs;
  std::string rhs;
  std::string result;
  // The complete list of diagnostics expected from verification; an empty list means that the
  // operation is accepted.
  std::vector<std::string> messages;
};

class CwiseFiveDimensionTest
    : public ::testing::TestWithParam<FiveDimensionCase> {};

// Exact texts: the rule's message ends in a blank.
TEST_P(CwiseFiveDimensionTest, RejectsUnequalOuterProducts) {
  const FiveDimensionCase& c = GetParam();
  VtlTestContext test;
  // The result type is spelled out here, unlike in the inference suite, because this test is after
  // the verifier's answer to finished types.
  std::vector<std::string> messages = test.Verify(
      CwiseText("ADD", "tensor<" + c.lhs + "xf32>", "tensor<" + c.rhs + "xf32>",
                "tensor<" + c.result + "xf32>"));
  EXPECT_THAT(messages, ElementsAreArray(c.messages));
}

const char kFiveDimensions[] =
    "'vtl.cwise' op cannot broadcast on dimension higher than 5D ";

// Multiplying the dimensions ahead of the last three shows the pattern: OuterProductOne has 6
// against 1 and passes, while UnequalProducts has 6 against 3 and Rank6 has 6 against 2, and both
// are rejected. Rank4 passes although its leading dimensions are 2 and 1. A second operand of rank
// 3, or an unknown dimension, also leaves the operation accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, CwiseFiveDimensionTest,
    ::testing::Values(
        FiveDimensionCase{
            "OuterProductOne", "2x3x4x5x6", "1x1x4x5x6", "2x3x4x5x6", {}},
        FiveDimensionCase{"UnequalProducts",
                          "2x3x4x5x6",
                          "1x3x4x5x6",
                          "2x3x4x5x6",
                          {kFiveDimensions}},
        FiveDimensionCase{"Rank4", "2x3x4x5", "1x3x4x5", "2x3x4x5", {}},
        FiveDimensionCase{
            "OneSideBelowRank5", "2x3x4x5x6", "4x5x6", "2x3x4x5x6", {}},
        FiveDimensionCase{"Rank6",
                          "1x2x3x4x5x6",
                          "2x1x1x4x5x6",
                          "2x2x3x4x5x6",
                          {kFiveDimensions}},
        FiveDimensionCase{
            "Dynamic", "2x3x4x5x?", "1x3x4x5x6", "2x3x4x5x6", {}}),
    [](const auto& info) { return info.param.name; });

struct SupportCase {
  std::string name;
  std::string op_type;
  std::string element;
  std::string result_shape;
  // This answer and the next vary independently: POW on f32 has a support check yet is not
  // supported by it, while LOGICAL_OR on i1 is the reverse.
  bool check_supported;
  bool has_support_check;
};

class CwiseSupportTest : public ::testing::TestWithParam<SupportCase> {};

TEST_P(CwiseSupportTest, AnswersByOpTypeElementAndSize) {
  const SupportCase& c = GetParam();
  VtlTestContext test;
  // Operands and result share this one type, so no broadcasting takes part and result_shape fixes
  // the size of all three.
  std::string operand = "tensor<" + c.result_shape + "x" + c.element + ">";
  OwningOpRef<ModuleOp> module =
      test.Parse(CwiseText(c.op_type, operand, operand, operand));
  ASSERT_TRUE(module);
  auto support =
      llvm::cast<XeloSupportOpInterface>(VtlTestContext::FirstOp(*module));
  EXPECT_EQ(support.CheckSupported(), c.check_supported);
  EXPECT_EQ(support.HasSupportCheck(), c.has_support_check);
  // The combined answer needs both parts, which is why the table has no column for it. For DIVIDE
  // on f32 the parts are true and false, so IsSupported must be false.
  EXPECT_EQ(support.IsSupported(), c.check_supported && c.has_support_check);
}

// The i32 rows pin the limit at exactly one element, whatever the rank: shapes 1 and 1x1x1x1 pass,
// while 2, 1x8 and the empty shape 0 do not. The per-axis quantized type lists four scales along
// axis 0 to match the four elements of its tensor, and its HasSupportCheck answer differs from
// that of the per-tensor type.
INSTANTIATE_TEST_SUITE_P(
    Cases, CwiseSupportTest,
    ::testing::Values(
        SupportCase{"AddOneI32", "ADD", "i32", "1", true, true},
        SupportCase{"AddOneI32Rank4", "ADD", "i32", "1x1x1x1", true, true},
        SupportCase{"AddI32", "ADD", "i32", "1x8", false, true},
        SupportCase{"AddTwoI32", "ADD", "i32", "2", false, true},
        SupportCase{"AddEmptyI32", "ADD", "i32", "0", false, true},
        SupportCase{"MinimumOneI32", "MINIMUM", "i32", "1", false, true},
        SupportCase{"PowF32", "POW", "f32", "1", false, true},
        SupportCase{"LogicalOrI1", "LOGICAL_OR", "i1", "4", true, false},
        SupportCase{"AddF16", "ADD", "f16", "4", true, false},
        SupportCase{"AddBF16", "ADD", "bf16", "4", true, false},
        SupportCase{"AddPerAxisQuantized", "ADD",
                    "!quant.uniform<i8:f32:0, {0.5, 0.5, 0.5, 0.5}>", "4", true,
                    true},
        SupportCase{"AddF32", "ADD", "f32", "4", true, true},
        SupportCase{"DivideF32", "DIVIDE", "f32", "4", true, false},
        SupportCase{"AddPerTensorQuantized", "ADD",
                    "!quant.uniform<i8:f32, 0.5>", "4", true, false}),
    [](const auto& info) { return info.param.name; });

// Every op type in its support group: a one-element i32 result runs only
// for the first group, f32 tensors for the first two; the type list of the
// support check leaves four op types out.
TEST(CwiseOpsTest, EveryOpTypeHasItsSupportGroup) {
  // The first two flags are CheckSupported answers for the i32 and the f32 function; `listed` is
  // the HasSupportCheck answer, read from the f32 function alone.
  const struct {
    const char* op_type;
    bool one_i32;
    bool f32;
    bool listed;
  } kOpTypes[] = {
      {"ADD", true, true, true},
      {"SUBTRACT", true, true, true},
      {"MULTIPLY", true, true, true},
      {"DIVIDE", true, true, false},
      {"EQUAL", true, true, true},
      {"NOT_EQUAL", true, true, true},
      {"LESS", true, true, true},
      {"SUM_OF_SQUARED_DIFFERENCE", false, true, false},
      {"SUM_OF_ABSOLUTE_DIFFERENCE", false, true, false},
      {"MINIMUM", false, true, true},
      {"MAXIMUM", false, true, true},
      {"GREATER", false, true, true},
      {"GREATER_EQUAL", false, true, true},
      {"LESS_EQUAL", false, true, true},
      {"LOGICAL_AND", false, true, true},
      {"LOGICAL_OR", false, true, false},
      {"ARITHMETIC_RIGHT_SHIFT", false, false, true},
      {"BITWISE_AND", false, false, true},
      {"POW", false, false, true},
  };
  VtlTestContext test;
  for (const auto& c : kOpTypes) {
    const std::string one_i32 = "tensor<1xi32>";
    const std::string f32 = "tensor<4xf32>";
    // Both functions go into one module, and a module may not define a symbol twice, so the second
    // @f is renamed to @g.
    OwningOpRef<ModuleOp> module = test.Parse(
        absl::StrCat(CwiseText(c.op_type, one_i32, one_i32, one_i32), "\n",
                     absl::StrReplaceAll(CwiseText(c.op_type, f32, f32, f32),
                                         {{"@f(", "@g("}})));
    // The op type is streamed into each check because the rows share one test, and a failure would
    // otherwise not show which row it came from.
    ASSERT_TRUE(module) << c.op_type;
    // Functions come out in text order, so index 0 is the i32 function and index 1 the f32 one.
    llvm::SmallVector<func::FuncOp> functions(module->getOps<func::FuncOp>());
    auto one =
        llvm::cast<XeloSupportOpInterface>(&functions[0].front().front());
    auto wide =
        llvm::cast<XeloSupportOpInterface>(&functions[1].front().front());
    EXPECT_EQ(one.CheckSupported(), c.one_i32) << c.op_type;
    EXPECT_EQ(wide.CheckSupported(), c.f32) << c.op_type;
    EXPECT_EQ(wide.HasSupportCheck(), c.listed) << c.op_type;
  }
}

TEST(CwiseOpsTest, InferringBuilderBroadcastsOrReports) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<4x1xf32>, %b: tensor<1x5xf32>, %c: tensor<3xf32>, %u: tensor<*xf32>) { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  OpBuilder builder(test.context());
  builder.setInsertionPointToStart(&function.front());
  Attribute add = builder.getStringAttr("ADD");
  Attribute none = FlexibleActivationFunctionAttr::get(
      test.context(), builder.getStringAttr("NONE"));
  // No result type is passed, so the builder has to infer it: 4x1 and 1x5 give 4x5.
  auto broadcast =
      builder.create<CwiseOp>(builder.getUnknownLoc(), function.getArgument(0),
                              function.getArgument(1), add, none);
  EXPECT_EQ(broadcast.getType(),
            RankedTensorType::get({4, 5}, builder.getF32Type()));
  // With an unranked operand there is no shape to broadcast; the result becomes unranked and
  // nothing is reported.
  auto unranked =
      builder.create<CwiseOp>(builder.getUnknownLoc(), function.getArgument(0),
                              function.getArgument(3), add, none);
  EXPECT_TRUE(llvm::isa<UnrankedTensorType>(unranked.getType()));
  EXPECT_THAT(test.messages(), IsEmpty());
  // The last dimensions are 5 and 3 and neither is 1. The preceding check that no message exists
  // yet ties the one found afterwards to this call.
  builder.create<CwiseOp>(builder.getUnknownLoc(), function.getArgument(1),
                          function.getArgument(2), add, none);
  EXPECT_THAT(test.messages(), ElementsAre("non-broadcastable operands"));

  // The name-only activation builder.
  auto named = builder.create<CwiseOp>(
      builder.getUnknownLoc(), broadcast.getType(), function.getArgument(0),
      function.getArgument(1), add, builder.getStringAttr("RELU"));
  EXPECT_EQ(named.getActivationFunction().GetName(), "RELU");
  // The single entry is the name: without scaling arguments, no further keys are stored in the
  // dictionary.
  EXPECT_EQ(named.getActivationFunction().getValue().size(), 1u);
}

}  // namespace
}  // namespace mlir::veltran_layer
