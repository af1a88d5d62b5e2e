/*
 * Parses small modules and checks what the loop and the conditional answer about support, loop
 * regions and outside values, and what the conditional's short builder creates. The loop tests
 * share one module text, into which a case splices extra body operations, and then look the loop
 * up by walking the module. The positions of operations in that text matter, because the tests
 * fetch values by position and not by name.
 */
#include "mlir/layer/ir/region_control_flow_ops.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

// A function whose first operation is a loop over %a with `body` before
// the body's yield.
std::string Loop(const std::string& body) {
  // The constant %outer comes first in the function and the spliced text comes first in the loop's
  // body; LoopAnswers relies on both positions. The name %x can appear in both regions because
  // sibling regions have separate scopes. The body may use %x, %c, %a and %outer.
  return absl::StrCat(
      "func.func @f(%a: tensor<4xi32>, %c: tensor<i1>) {\n"
      "  %outer = \"vtl.generic_constant\"() {value = dense<1> : "
      "tensor<4xi32>} : () -> tensor<4xi32>\n"
      "  %0 = \"vtl.while\"(%a) ({\n"
      "  ^bb0(%x: tensor<4xi32>):\n"
      "    vtl.yield %c : tensor<i1>\n"
      "  }, {\n"
      "  ^bb0(%x: tensor<4xi32>):\n",
      body,
      "    vtl.yield %x : tensor<4xi32>\n"
      "  }) : (tensor<4xi32>) -> tensor<4xi32>\n"
      "  return\n}");
}

WhileOp FindLoop(ModuleOp module) {
  // Stays a null handle if the module has no loop, so callers have to pass a module that contains
  // one. With several loops the last one visited would win.
  WhileOp loop;
  module.walk([&](WhileOp op) { loop = op; });
  return loop;
}

TEST(WhileOpTest, CheckSupportedAsksTheOperationsOfBothRegions) {
  struct Case {
    const char* body;
    // An empty body leaves just the two yields, which shows that they do not make the loop
    // unsupported. The bitcast and the nested conditional turn the answer to false, while the
    // reshape keeps it true.
    bool supported;
  } cases[] = {
      {"", true},
      // Without the interface: not asked.
      {"    \"test.op\"() : () -> ()\n", true},
      {"    %b = \"vtl.bitcast\"(%x) : (tensor<4xi32>) -> tensor<4xf32>\n",
       false},
      {"    %r = \"vtl.reshape\"(%x) : (tensor<4xi32>) -> tensor<2x2xi32>\n",
       true},
      {"    \"vtl.if\"(%c) ({\n      vtl.yield\n    }, {\n      vtl.yield\n"
       "    }) : (tensor<i1>) -> ()\n",
       false},
  };
  for (const Case& c : cases) {
    VtlTestContext test;
    // Needed for the case with test.op, whose dialect is not registered and would otherwise be
    // rejected by the parser.
    test.context()->allowUnregisteredDialects();
    auto module = test.Parse(Loop(c.body));
    ASSERT_TRUE(module) << c.body;
    WhileOp loop = FindLoop(*module);
    EXPECT_EQ(loop.CheckSupported(), c.supported) << c.body;
    // The interface's combined answer has to agree with the direct one, since the loop's i32 types
    // give no reason of their own to refuse.
    EXPECT_EQ(llvm::cast<XeloSupportOpInterface>(*loop).IsSupported(),
              c.supported)
        << c.body;
  }
}

TEST(WhileOpTest, LoopAnswers) {
  VtlTestContext test;
  auto module = test.Parse(
      Loop("    %in = \"vtl.generic_constant\"() {value = dense<1> : "
           "tensor<4xi32>} : () -> tensor<4xi32>\n"));
  ASSERT_TRUE(module);
  WhileOp loop = FindLoop(*module);
  auto function = *module->getOps<func::FuncOp>().begin();
  auto loop_like = llvm::cast<LoopLikeOpInterface>(*loop);
  EXPECT_EQ(loop_like.getLoopRegions(),
            llvm::SmallVector<Region*>{&loop.getBody()});
  // These are %outer, the first operation of the function, and %in, the first operation of the
  // loop's body.
  Value outer = function.front().front().getResult(0);
  Value inner = loop.getBody().front().front().getResult(0);
  EXPECT_TRUE(loop_like.isDefinedOutsideOfLoop(outer));
  EXPECT_FALSE(loop_like.isDefinedOutsideOfLoop(inner));
  // The loop's result is defined by the loop itself, which does not count as outside.
  EXPECT_FALSE(loop_like.isDefinedOutsideOfLoop(loop.getResult(0)));
  // Block arguments, even the enclosing function's, are never invariant.
  EXPECT_FALSE(loop_like.isDefinedOutsideOfLoop(function.getArgument(0)));
  EXPECT_FALSE(
      loop_like.isDefinedOutsideOfLoop(loop.getBody().front().getArgument(0)));
}

TEST(IfOpTest, NeverSupportedAndBuiltWithTwoEmptyRegions) {
  VtlTestContext test;
  auto module = test.Parse(
      "func.func @f(%c: tensor<i1>) {\n"
      "  %0 = \"vtl.if\"(%c) ({\n    vtl.yield %c : tensor<i1>\n  }, {\n"
      "    vtl.yield %c : tensor<i1>\n  }) : (tensor<i1>) -> tensor<i1>\n"
      "  return\n}");
  ASSERT_TRUE(module);
  auto op = llvm::cast<IfOp>(VtlTestContext::FirstOp(*module));
  auto support = llvm::cast<XeloSupportOpInterface>(*op);
  // The types pass the type check, yet the operation itself declines, and that alone makes the
  // combined answer false.
  EXPECT_FALSE(support.CheckSupported());
  EXPECT_TRUE(support.HasSupportCheck());
  EXPECT_FALSE(support.IsSupported());

  // New operations go in front of the parsed one. The test does not verify them, which matters
  // because their regions have no blocks and IfOp::verify demands one in each.
  OpBuilder builder(op);
  auto built = builder.create<IfOp>(op.getLoc(), TypeRange{op.getType(0)},
                                    op.getCondition());
  EXPECT_EQ(built->getNumRegions(), 2u);
  EXPECT_TRUE(built.getThenBranch().empty());
  EXPECT_TRUE(built.getElseBranch().empty());
  EXPECT_EQ(built.getCondition(), op.getCondition());
  // An f16 result fails the type answer.
  auto half = builder.create<IfOp>(
      op.getLoc(),
      TypeRange{RankedTensorType::get({4}, Float16Type::get(test.context()))},
      op.getCondition());
  EXPECT_FALSE(llvm::cast<XeloSupportOpInterface>(*half).HasSupportCheck());
}

}  // namespace
}  // namespace mlir::veltran_layer
