/*
 * Checks the pass's pattern list against a table kept by hand. A populate function fills a
 * RewritePatternSet, Describe turns its patterns into numbered Rule values, and SameRule compares
 * these pairwise with the expected ones. The numbers come only from list position, so a pattern
 * that is added, dropped or moved makes the later ones mismatch too. One further test runs the
 * greedy driver to show that list order really settles ties, and the last one checks the pass's
 * argument and description.
 */
#include "mlir/layer/legalize_tfl/patterns.h"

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
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/passes.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAreArray;

struct Rule {
  // Not stored in a pattern: Describe counts it up from a start that the test chooses.
  int number;
  std::string root;
  int benefit;
  // The operations the rule declares it builds, as TableGen lists them:
  // sorted, and none for a native result.
  std::vector<std::string> builds;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison prints
// readable rules instead of raw bytes.
void PrintTo(const Rule& rule, std::ostream* os) {
  *os << "rule " << rule.number << ": " << rule.root << ", benefit "
      << rule.benefit << ", builds [" << llvm::join(rule.builds, ", ") << "]";
}

// Both ends are included: Range(3, 5, ...) yields rules 3, 4 and 5, alike in all but the number.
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
  // A plain function pointer, so only functions taking nothing but the pattern set fit here; the
  // two populate functions that also take a context do not.
  void (*populate)(RewritePatternSet&);
  std::vector<Rule> rules;
};

// The expected table, built anew on every call. Families must stand in the order in which
// PopulateGeneratedLegalizeTflPatterns calls them, and their numbers must run on from 1 to 88
// without a gap, because the whole-list test joins them and numbers the actual patterns
// consecutively.
std::vector<Family> Families() {
  const std::vector<std::string> cwise = {"vtl.cwise"};
  // Lists with several names must be written in sorted order, since Describe sorts the actual
  // names and the vectors are compared element by element.
  const std::vector<std::string> rescaling = {"vtl.const_none",
                                              "vtl.rescaling"};
  const std::vector<std::string> native = {};
  const std::vector<std::string> pooling = {"vtl.pooling"};
  // Joins single rules and ranges into one list in the order given, which must already be that of
  // the numbers.
  auto concat = [](std::vector<std::vector<Rule>> parts) {
    std::vector<Rule> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // tfl.add holds rules 1 and 3 to 5 with tfl.minimum between them, so one range could not
  // describe it.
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
  };
}

class PopulationTest : public ::testing::Test {
 protected:
  PopulationTest() {
    // The registry only makes the func dialect available; the parser loads it when it meets
    // func.func. The dialects below are loaded at once, because patterns look up their root names
    // while they are being constructed.
    registry_.insert<func::FuncDialect>();
    context_.appendDialectRegistry(registry_);
    // The patterns' root names must be registered operations.
    context_.loadDialect<VtlDialect, tfl::TflDialect, arith::ArithDialect,
                         quant::QuantizationDialect>();
  }

  // The patterns as (number, root, benefit, builds), numbered from `first`.
  std::vector<Rule> Describe(RewritePatternSet& patterns, int first) {
    std::vector<Rule> rules;
    // The set keeps its patterns in the order of addition, so counting up from `first` gives list
    // positions. Benefit plays no part in this order; the driver takes it into account later.
    for (const auto& pattern : patterns.getNativePatterns()) {
      std::vector<std::string> builds;
      // These are the operations a pattern declares, not ones observed during a rewrite.
      for (OperationName name : pattern->getGeneratedOps())
        builds.push_back(name.getStringRef().str());
      llvm::sort(builds);
      // Optional because a pattern need not be bound to one operation name.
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

// Pointwise passes a tuple with the actual rule first and the expected one second. It also fails
// when the two lists differ in length, so a surplus or absent rule is noticed.
MATCHER(SameRule, "") {
  const Rule& actual = std::get<0>(arg);
  const Rule& expected = std::get<1>(arg);
  return actual.number == expected.number && actual.root == expected.root &&
         actual.benefit == expected.benefit && actual.builds == expected.builds;
}

// The parameter is an index into Families(), which the test body and the name generator each look
// up again.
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
  // A family populated alone starts at position 0, so numbering begins at its first table number:
  // the three shape patterns become 34, 35 and 36.
  EXPECT_THAT(Describe(patterns, family.rules.front().number),
              ::testing::Pointwise(SameRule(), family.rules));
}

// The upper end is exclusive, so eleven families give the indices 0 to 10.
INSTANTIATE_TEST_SUITE_P(Families, FamilyTest,
                         ::testing::Range(0,
                                          static_cast<int>(Families().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique, which binds the family names in
                           // the table.
                           return Families()[info.param].name;
                         });

// The whole list is rules 1 to 88 in table order, generated ones first.
TEST_F(PopulationTest, HoldsRules1To88InTableOrder) {
  std::vector<Rule> expected;
  for (const Family& family : Families()) {
    RewritePatternSet patterns(&context_);
    family.populate(patterns);
    // A single empty family skips the whole test, because the rules after it would all be numbered
    // too low.
    if (patterns.getNativePatterns().empty())
      GTEST_SKIP() << family.name << " has no rules yet";
    expected.insert(expected.end(), family.rules.begin(), family.rules.end());
  }
  // Guards the table itself: a range with a wrong end would change this count.
  ASSERT_EQ(expected.size(), 88u);
  RewritePatternSet patterns(&context_);
  PopulateLegalizeTflPatterns(&context_, patterns);
  std::vector<Rule> actual = Describe(patterns, 1);
  // The full set also holds the hand-written patterns behind the generated ones, so it may be
  // longer. The surplus is cut off before comparing, as Pointwise needs equal lengths.
  ASSERT_GE(actual.size(), expected.size());
  actual.resize(expected.size());
  EXPECT_THAT(actual, ::testing::Pointwise(SameRule(), expected));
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
  // The number is taken before the push, so the first root gets 133 + 0 and the sixteenth 133 + 15
  // = 148.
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
  // Measured rather than fixed at 88, so this test holds however many generated rules exist. With
  // 88 of them numbering starts at 133 - 88 = 45, and the first hand-written pattern lands on 133.
  const size_t generated_count = generated.getNativePatterns().size();
  RewritePatternSet patterns(&context_);
  PopulateLegalizeTflPatterns(&context_, patterns);
  // Numbered so that the first hand-written pattern is rule 133.
  std::vector<Rule> actual =
      Describe(patterns, 133 - static_cast<int>(generated_count));
  // An assertion, since the iterator arithmetic below would run past the end of a shorter list.
  // The 16 is the length of HandWrittenRules().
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
    // Whichever pattern runs first leaves its number and blocks the other. Without this check a
    // pattern would succeed on every visit, and the driver would not settle.
    if (op->hasAttr("mark")) return failure();
    // The change goes through the rewriter so that the driver is told of it.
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
  // Both orders are tried, so that a driver preferring one of the two patterns for another reason
  // would fail in one round.
  for (int first : {1, 2}) {
    // The sum is returned, so the add has a use and is not dropped as dead code.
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
    // 3 - first is the other mark: 2 when first is 1, and 1 when first is 2.
    patterns.add<MarkAdd>(&context_, 3 - first);
    (void)applyPatternsAndFoldGreedily(*module, std::move(patterns));
    // Looked up after the rewrite; null here would mean that the driver removed the add.
    Operation* add = nullptr;
    module->walk([&](Operation* op) {
      if (op->getName().getStringRef() == "tfl.add") add = op;
    });
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->getAttrOfType<IntegerAttr>("mark").getInt(), first);
  }
}

// Needs no fixture, as neither string depends on a context. The argument is the name by which pass
// pipelines select the pass, so changing it breaks those that use it.
TEST(LegalizeTflPassTest, HasItsArgumentAndDescription) {
  auto pass = CreateLegalizeTflPass();
  EXPECT_EQ(pass->getArgument(), "vtl-legalize-tfl");
  EXPECT_EQ(pass->getDescription(),
            "Legalize from Tensorflow Lite to Veltran Layer dialect");
}

}  // namespace
}  // namespace mlir::veltran_layer
