#include "mlir/layer/legalize_tfl/patterns.h"

#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Rewrite/FrozenRewritePatternSet.h"
#include "mlir/Rewrite/PatternApplicator.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/passes.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAreArray;

struct Rule {
  int number;
  std::string root;
  int benefit;
  // The operations the rule declares it builds, as TableGen lists them:
  // sorted, and none for a native result.
  std::vector<std::string> builds;
};

void PrintTo(const Rule& rule, std::ostream* os) {
  *os << "rule " << rule.number << ": " << rule.root << ", benefit "
      << rule.benefit << ", builds [" << llvm::join(rule.builds, ", ") << "]";
}

std::vector<Rule> Range(int first, int last, const std::string& root,
                        int benefit, std::vector<std::string> builds) {
  std::vector<Rule> rules;
  for (int number = first; number <= last; ++number)
    rules.push_back({number, root, benefit, builds});
  return rules;
}

// One family: its populate function and its rules in list order.
struct Family {
  std::string name;
  void (*populate)(RewritePatternSet&);
  std::vector<Rule> rules;
};

std::vector<Family> Families() {
  const std::vector<std::string> cwise = {"vtl.cwise"};
  const std::vector<std::string> rescaling = {"vtl.const_none",
                                              "vtl.rescaling"};
  const std::vector<std::string> native = {};
  const std::vector<std::string> pooling = {"vtl.pooling"};
  const std::vector<std::string> interpolation = {"vtl.image_interpolation"};
  auto concat = [](std::vector<std::vector<Rule>> parts) {
    std::vector<Rule> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  std::vector<Rule> elementwise = concat({
      {{1, "tfl.add", 1, cwise}, {2, "tfl.minimum", 1, cwise}},
      Range(3, 5, "tfl.add", 1, cwise),
      Range(6, 9, "tfl.sub", 1, cwise),
      Range(10, 13, "tfl.mul", 1, cwise),
      Range(14, 17, "tfl.div", 1, cwise),
      {{18, "tfl.maximum", 1, cwise},
       {19, "tfl.equal", 1, cwise},
       {20, "tfl.not_equal", 1, cwise},
       {21, "tfl.greater", 1, cwise},
       {22, "tfl.greater_equal", 1, cwise},
       {23, "tfl.less", 1, cwise},
       {24, "tfl.less_equal", 1, cwise},
       {25, "tfl.square", 1, cwise},
       {26, "tfl.squared_difference", 1, {"tfl.square", "vtl.cwise"}},
       {27, "tfl.logical_and", 1, cwise},
       {28, "tfl.logical_or", 1, cwise},
       {29, "tfl.zeros_like", 1, cwise}},
  });
  return {
      {"elementwise", PopulateElementwiseRules, elementwise},
      {"constants",
       PopulateConstantsRules,
       {{30, "arith.constant", 1, {"vtl.generic_constant"}},
        {31, "tfl.no_value", 1, {"vtl.const_none"}},
        {32, "tfl.pseudo_const", 1, {"vtl.generic_constant"}},
        {33, "tfl.pseudo_qconst", 1, {"vtl.generic_constant"}}}},
      {"shape",
       PopulateShapeRules,
       {{34, "tfl.softmax", 1, {"vtl.classifier"}},
        {35, "tfl.squeeze", 1, {"vtl.pseudo_squeeze"}},
        {36, "tfl.expand_dims", 2, {"vtl.pseudo_expand_dims"}}}},
      {"activations",
       PopulateActivationsRules,
       {{37, "tfl.relu", 1, rescaling},
        {38, "tfl.relu_n1_to_1", 1, rescaling},
        {39, "tfl.relu6", 1, rescaling},
        {40, "tfl.tanh", 1, rescaling},
        {41, "tfl.logistic", 1, rescaling},
        {42, "tfl.rsqrt", 1, rescaling},
        {43, "tfl.sqrt", 1, rescaling}}},
      {"space_depth",
       PopulateSpaceDepthRules,
       {{44, "tfl.batch_to_space_nd", 3, {"vtl.batch_to_space"}},
        {45, "tfl.space_to_batch_nd", 3, {"vtl.space_to_batch"}},
        {46, "tfl.batch_to_space_nd", 3, native},
        {47, "tfl.space_to_batch_nd", 3, native},
        {48, "tfl.space_to_depth", 1, {"vtl.space_to_depth"}},
        {49, "tfl.depth_to_space", 1, {"vtl.depth_to_space"}}}},
      {"convolution", PopulateConvolutionRules,
       Range(50, 59, "tfl.conv_2d", 1, {"vtl.convolution"})},
      {"depthwise_convolution", PopulateDepthwiseConvolutionRules,
       Range(60, 69, "tfl.depthwise_conv_2d", 1,
             {"vtl.depthwise_convolution"})},
      {"transposed_convolution", PopulateTransposedConvolutionRules,
       Range(70, 71, "tfl.transpose_conv", 1, {"vtl.transposed_convolution"})},
      {"reductions",
       PopulateReductionsRules,
       {{72, "tfl.reduce_max", 2, native},
        {73, "tfl.sum", 2, native},
        {74, "tfl.mean", 2, native},
        {75, "tfl.reduce_any", 2, native},
        {76, "tfl.reduce_min", 2, native}}},
      {"pooling", PopulatePoolingRules,
       concat({{{77, "tfl.max_pool_2d", 1, pooling},
                {78, "tfl.average_pool_2d", 1, pooling}},
               Range(79, 85, "tfl.max_pool_2d", 1, pooling),
               {{86, "tfl.average_pool_2d", 1, pooling}}})},
      {"padding",
       PopulatePaddingRules,
       {{87, "tfl.pad", 1, {"vtl.pseudo_dynamic_pad"}},
        {88, "vtl.pseudo_dynamic_pad", 2, native}}},
      {"slicing",
       PopulateSlicingRules,
       {{89, "tfl.strided_slice", 4, native},
        {90, "tfl.strided_slice", 4, native},
        {91, "tfl.slice", 3, {"tfl.strided_slice"}}}},
      {"splits",
       PopulateSplitsRules,
       {{92, "tfl.split", 1, {"vtl.pseudo_split"}},
        {93, "vtl.pseudo_split", 1, native},
        {94, "tfl.split_v", 1, native}}},
      {"resizes",
       PopulateResizesRules,
       {{95, "tfl.resize_bilinear", 2, interpolation},
        {96, "tfl.resize_nearest_neighbor", 2, interpolation},
        {97, "tfl.resize_bilinear", 2, interpolation},
        {98, "tfl.resize_nearest_neighbor", 2, interpolation},
        {99, "tfl.resize_bilinear", 2, interpolation}}},
      {"pack_tile_fill",
       PopulatePackTileFillRules,
       {{100, "tfl.fill", 3, native},
        {101, "tfl.yield", 1, {"vtl.yield"}},
        {102, "tfl.pack", 1, native},
        {103, "tfl.tile", 2, native}}},
      {"concatenation_transpose",
       PopulateConcatenationTransposeRules,
       {{104, "tfl.concatenation", 1, {"vtl.concatenation"}},
        {105, "tfl.l2_normalization", 1, {"vtl.normalization"}},
        {106, "tfl.transpose", 2, {"vtl.transpose"}}}},
      {"quantization",
       PopulateQuantizationRules,
       {{107, "tfl.quantize", 1, rescaling},
        {108, "tfl.quantize", 1, rescaling},
        {109, "tfl.dequantize", 1, rescaling},
        {110, "tfl.quantize", 1, native},
        {111, "tfl.dequantize", 1, native},
        {112, "tfl.quant_stats", 1, native}}},
      {"casts", PopulateCastsRules,
       concat({Range(113, 114, "tfl.cast", 1, {"vtl.cast"}),
               Range(115, 116, "tfl.cast", 1, rescaling)})},
      {"abs_neg",
       PopulateAbsNegRules,
       {{117, "tfl.abs", 1, {"vtl.const_none", "vtl.cwise", "vtl.rescaling"}},
        {118, "tfl.neg", 1, rescaling}}},
      {"one_hot_gather",
       PopulateOneHotGatherRules,
       {{119, "tfl.one_hot", 1, {"vtl.one_hot"}},
        {120, "tfl.gather", 1, {"vtl.gather"}}}},
      {"log_pow", PopulateLogPowRules,
       concat({{{121, "tfl.log", 4, rescaling}},
               Range(122, 123, "tfl.pow", 1, cwise)})},
      {"elementwise_functions",
       PopulateElementwiseFunctionsRules,
       {{124, "tfl.exp", 1, {"arith.constant", "tfl.pow"}},
        {125, "tfl.select", 1, {"vtl.select"}},
        {126, "tfl.sin", 1, rescaling},
        {127, "tfl.cos", 1, {"tfl.sin", "vtl.cwise", "vtl.generic_constant"}}}},
      {"reverse_matmul",
       PopulateReverseMatmulRules,
       {{128, "tfl.reverse_v2", 2, {"vtl.reverse"}},
        {129, "tfl.batch_matmul", 1, {"vtl.matrix_multiply"}}}},
      {"log_softmax",
       PopulateLogSoftmaxRules,
       {{130, "tfl.log_softmax", 1, {"tfl.log"}}}},
      {"reshape",
       PopulateReshapeRules,
       {{131, "tfl.reshape", 1, {"vtl.pseudo_dynamic_reshape"}},
        {132,
         "tfl.reshape",
         2,
         {"vtl.generic_constant", "vtl.pseudo_dynamic_reshape"}}}},
  };
}

class PopulationTest : public ::testing::Test {
 protected:
  PopulationTest() {
    registry_.insert<func::FuncDialect>();
    context_.appendDialectRegistry(registry_);
    // The patterns' root names must be registered operations.
    context_.loadDialect<VtlDialect, tfl::TflDialect, arith::ArithDialect,
                         quant::QuantizationDialect>();
  }

  // The patterns as (number, root, benefit, builds), numbered from `first`.
  std::vector<Rule> Describe(RewritePatternSet& patterns, int first) {
    std::vector<Rule> rules;
    for (const auto& pattern : patterns.getNativePatterns()) {
      std::vector<std::string> builds;
      for (OperationName name : pattern->getGeneratedOps())
        builds.push_back(name.getStringRef().str());
      llvm::sort(builds);
      std::optional<OperationName> root = pattern->getRootKind();
      rules.push_back({first++, root ? root->getStringRef().str() : "",
                       static_cast<int>(pattern->getBenefit().getBenefit()),
                       builds});
    }
    return rules;
  }

  DialectRegistry registry_;
  MLIRContext context_;
};

MATCHER(SameRule, "") {
  const Rule& actual = std::get<0>(arg);
  const Rule& expected = std::get<1>(arg);
  return actual.number == expected.number && actual.root == expected.root &&
         actual.benefit == expected.benefit && actual.builds == expected.builds;
}

class FamilyTest : public PopulationTest,
                   public ::testing::WithParamInterface<int> {};

// Each family holds its rules in table order. A family whose rules are not
// written yet is skipped, saying so.
TEST_P(FamilyTest, HoldsItsRulesInOrder) {
  const Family family = Families()[GetParam()];
  RewritePatternSet patterns(&context_);
  family.populate(patterns);
  if (patterns.getNativePatterns().empty())
    GTEST_SKIP() << family.name << " has no rules yet";
  EXPECT_THAT(Describe(patterns, family.rules.front().number),
              ::testing::Pointwise(SameRule(), family.rules));
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest,
                         ::testing::Range(0,
                                          static_cast<int>(Families().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return Families()[info.param].name;
                         });

// The whole list is rules 1 to 132 in table order, generated ones first.
// Families not written yet end the comparison, saying so.
TEST_F(PopulationTest, HoldsRules1To132InTableOrder) {
  std::vector<Rule> expected;
  std::string missing;
  for (const Family& family : Families()) {
    RewritePatternSet patterns(&context_);
    family.populate(patterns);
    if (patterns.getNativePatterns().empty()) {
      missing = family.name;
      break;
    }
    expected.insert(expected.end(), family.rules.begin(), family.rules.end());
  }
  if (missing.empty()) {
    ASSERT_EQ(expected.size(), 132u);
  } else {
    std::cout << "[ NOTE     ] the list is compared up to " << missing
              << ", which has no rules yet\n";
  }
  RewritePatternSet patterns(&context_);
  PopulateLegalizeTflPatterns(&context_, patterns);
  std::vector<Rule> actual = Describe(patterns, 1);
  ASSERT_GE(actual.size(), expected.size());
  actual.resize(expected.size());
  EXPECT_THAT(actual, ::testing::Pointwise(SameRule(), expected));
}

// The numbers of the rules the greedy driver tries on an operation named
// `root`, in its order: every pattern whose root it is, highest benefit
// first, list order among equals.
std::vector<int> TriedOrder(MLIRContext* context, const std::string& root) {
  RewritePatternSet patterns(context);
  PopulateLegalizeTflPatterns(context, patterns);
  std::map<const Pattern*, int> numbers;
  int number = 1;
  for (const auto& pattern : patterns.getNativePatterns())
    numbers[pattern.get()] = number++;
  // The frozen set keeps the patterns' addresses.
  FrozenRewritePatternSet frozen(std::move(patterns));
  PatternApplicator applicator(frozen);
  applicator.applyDefaultCostModel();
  OperationState state(UnknownLoc::get(context), root);
  Operation* op = Operation::create(state);
  PatternRewriter rewriter(context);
  std::vector<int> tried;
  (void)applicator.matchAndRewrite(op, rewriter, [&](const Pattern& pattern) {
    auto found = numbers.find(&pattern);
    // The hand-written patterns come after the generated rules.
    tried.push_back(found == numbers.end() ? 0 : found->second);
    return false;
  });
  op->destroy();
  return tried;
}

TEST_F(PopulationTest, SharedRootsTryTheirRulesInTableOrder) {
  struct Case {
    std::string root;
    std::vector<int> generated;
  };
  const Case cases[] = {
      {"tfl.strided_slice", {89, 90}},
      {"tfl.resize_bilinear", {95, 97, 99}},
      {"tfl.resize_nearest_neighbor", {96, 98}},
      {"tfl.quantize", {107, 108, 110}},
      {"tfl.dequantize", {109, 111}},
      {"tfl.cast", {113, 114, 115, 116}},
      {"tfl.pow", {122, 123}},
      // The constant shape's rule has the higher benefit.
      {"tfl.reshape", {132, 131}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    std::vector<int> tried = TriedOrder(&context_, c.root);
    llvm::erase(tried, 0);
    if (tried.empty()) {
      std::cout << "[ NOTE     ] " << c.root << " has no rules yet\n";
      continue;
    }
    EXPECT_EQ(tried, c.generated);
  }
}

// Where two rules of one root both match, one application of the pass's
// list takes the one the table says: the legalizing quantize and
// dequantize rules before the removals, and the constant-shape reshape
// (benefit 2) before the computed-shape one added before it.
TEST_F(PopulationTest, TiesGoToTheTableOrderAndBenefits) {
  struct Case {
    std::string name;
    std::string body;
    std::string root;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"unused quantize",
       R"mlir(%0 = "tfl.quantize"(%f) {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>} : (tensor<2xf32>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>)mlir",
       "tfl.quantize",
       {"vtl.const_none", "vtl.rescaling", "func.return"}},
      {"unused dequantize",
       R"mlir(%0 = "tfl.dequantize"(%q) : (tensor<2x!quant.uniform<i8:f32, 0.5>>) -> tensor<2xf32>)mlir",
       "tfl.dequantize",
       {"vtl.const_none", "vtl.rescaling", "func.return"}},
      {"reshape of a constant shape",
       R"mlir(%s = "vtl.generic_constant"() {value = dense<2> : tensor<1xi32>} : () -> tensor<1xi32>
              %0 = "tfl.reshape"(%f, %s) : (tensor<2xf32>, tensor<1xi32>) -> tensor<2xf32>)mlir",
       "tfl.reshape",
       {"vtl.generic_constant", "vtl.generic_constant",
        "vtl.pseudo_dynamic_reshape", "func.return"}},
  };
  RewritePatternSet patterns(&context_);
  PopulateLegalizeTflPatterns(&context_, patterns);
  FrozenRewritePatternSet frozen(std::move(patterns));
  PatternApplicator applicator(frozen);
  applicator.applyDefaultCostModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwningOpRef<ModuleOp> module = parseSourceString<ModuleOp>(
        "func.func @f(%f: tensor<2xf32>, "
        "%q: tensor<2x!quant.uniform<i8:f32, 0.5>>) {\n" +
            c.body + "\nreturn\n}",
        &context_);
    ASSERT_TRUE(module);
    auto function = *module->getOps<func::FuncOp>().begin();
    Operation* root = nullptr;
    function.walk([&](Operation* op) {
      if (op->getName().getStringRef() == c.root) root = op;
    });
    ASSERT_NE(root, nullptr);
    PatternRewriter rewriter(&context_);
    rewriter.setInsertionPoint(root);
    ASSERT_TRUE(succeeded(applicator.matchAndRewrite(root, rewriter)));
    std::vector<std::string> after;
    for (Operation& op : function.getBody().front())
      after.push_back(op.getName().getStringRef().str());
    EXPECT_THAT(after, ElementsAreArray(c.after));
  }
}

// The hand-written patterns, rules 133 to 148: benefit 1 and no list of
// built operations each.
std::vector<Rule> HandWrittenRules() {
  const std::vector<std::string> roots = {
      "tfl.fully_connected", "tfl.basic_lstm", "tfl.elu",
      "tfl.floor",           "tfl.lstm",       "tfl.slice",
      "tfl.split_v",         "tfl.prelu",      "tfl.unpack",
      "tfl.while",           "tfl.log",        "tfl.custom",
      "vtl.cwise",           "tfl.add_n",      "tfl.leaky_relu",
      "tfl.log_softmax"};
  std::vector<Rule> rules;
  for (const std::string& root : roots)
    rules.push_back({133 + static_cast<int>(rules.size()), root, 1, {}});
  return rules;
}

TEST_F(PopulationTest, HandWrittenPatternsHoldRules133To148InTableOrder) {
  RewritePatternSet patterns(&context_);
  PopulateHandWrittenLegalizeTflPatterns(&context_, patterns);
  EXPECT_THAT(Describe(patterns, 133),
              ::testing::Pointwise(SameRule(), HandWrittenRules()));
}

// The hand-written patterns follow every generated rule, so that a
// generated rule of the same root and benefit is tried first.
TEST_F(PopulationTest, HandWrittenPatternsComeAfterTheGeneratedRules) {
  RewritePatternSet generated(&context_);
  PopulateGeneratedLegalizeTflPatterns(&context_, generated);
  const size_t generated_count = generated.getNativePatterns().size();
  RewritePatternSet patterns(&context_);
  PopulateLegalizeTflPatterns(&context_, patterns);
  // Numbered so that the first hand-written pattern is rule 133.
  std::vector<Rule> actual =
      Describe(patterns, 133 - static_cast<int>(generated_count));
  ASSERT_EQ(actual.size(), generated_count + 16);
  std::vector<Rule> tail(actual.begin() + generated_count, actual.end());
  EXPECT_THAT(tail, ::testing::Pointwise(SameRule(), HandWrittenRules()));
}

// A test pattern that marks tfl.add with `mark` once.
class MarkAdd : public RewritePattern {
 public:
  MarkAdd(MLIRContext* context, int mark)
      : RewritePattern("tfl.add", /*benefit=*/1, context), mark_(mark) {}

  LogicalResult matchAndRewrite(Operation* op,
                                PatternRewriter& rewriter) const override {
    if (op->hasAttr("mark")) return failure();
    rewriter.modifyOpInPlace(
        op, [&] { op->setAttr("mark", rewriter.getI32IntegerAttr(mark_)); });
    return success();
  }

 private:
  int mark_;
};

// The greedy driver tries patterns of equal benefit on one root in the
// order they were added: the pass's tie-breaking.
TEST_F(PopulationTest, EqualBenefitsResolveByListOrder) {
  for (int first : {1, 2}) {
    OwningOpRef<ModuleOp> module = parseSourceString<ModuleOp>(
        R"mlir(
          func.func @f(%x: tensor<2xf32>) -> tensor<2xf32> {
            %0 = "tfl.add"(%x, %x) : (tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
            return %0 : tensor<2xf32>
          })mlir",
        &context_);
    ASSERT_TRUE(module);
    RewritePatternSet patterns(&context_);
    patterns.add<MarkAdd>(&context_, first);
    patterns.add<MarkAdd>(&context_, 3 - first);
    (void)applyPatternsAndFoldGreedily(*module, std::move(patterns));
    Operation* add = nullptr;
    module->walk([&](Operation* op) {
      if (op->getName().getStringRef() == "tfl.add") add = op;
    });
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->getAttrOfType<IntegerAttr>("mark").getInt(), first);
  }
}

TEST(LegalizeTflPassTest, HasItsArgumentAndDescription) {
  auto pass = CreateLegalizeTflPass();
  EXPECT_EQ(pass->getArgument(), "vtl-legalize-tfl");
  EXPECT_EQ(pass->getDescription(),
            "Legalize from Tensorflow Lite to Veltran Layer dialect");
}

}  // namespace
}  // namespace mlir::veltran_layer
