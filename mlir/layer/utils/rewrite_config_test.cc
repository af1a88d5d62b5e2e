// A mark a converged greedy run leaves stops holding once a later run on
// the function did not converge.

#include "mlir/layer/utils/rewrite_config.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Pass/Pass.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/utils/testing/add_dead_constant.h"

namespace mlir::veltran_layer {
namespace {

// Flips a unit attribute of the return on every visit: the driver never
// converges (a run bounds its rewrites to end).
class FlipReturnAttribute : public OpRewritePattern<func::ReturnOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(func::ReturnOp op,
                                PatternRewriter& rewriter) const override {
    rewriter.modifyOpInPlace(op, [&] {
      if (op->hasAttr("flip"))
        op->removeAttr("flip");
      else
        op->setAttr("flip", rewriter.getUnitAttr());
    });
    return success();
  }
};

// A layer pass as the pipelines have them: one greedy run, which is all it
// changes; with `flip`, of a pattern set that never converges, else of one
// with no root in the function.
class GreedyRun : public PassWrapper<GreedyRun, OperationPass<func::FuncOp>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(GreedyRun)
  explicit GreedyRun(bool flip) : flip_(flip) {}

  void runOnOperation() final {
    RewritePatternSet patterns(&getContext());
    GreedyRewriteConfig config;
    if (flip_) {
      patterns.add<FlipReturnAttribute>(&getContext());
      config.maxNumRewrites = 1;
    }
    if (!ApplyLayerPatterns(getOperation(), std::move(patterns),
                            getAnalysisManager(), config))
      markAllAnalysesPreserved();
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 private:
  bool flip_;
};

TEST(ApplyLayerPatternsTest, ARunAfterOneThatDidNotConvergeIsNotLeftOut) {
  for (const bool flip_between : {false, true}) {
    SCOPED_TRACE(flip_between ? "a run that did not converge between"
                              : "converged runs only");
    VtlTestContext test;
    OwningOpRef<ModuleOp> module = test.Parse(R"mlir(
      func.func @f(%a: tensor<4xi8>) -> tensor<4xi8> {
        return %a : tensor<4xi8>
      })mlir");
    ASSERT_TRUE(module);
    PassManager pm(test.context());
    OpPassManager& f = pm.nest<func::FuncOp>();
    f.addPass(std::make_unique<GreedyRun>(/*flip=*/false));
    if (flip_between) f.addPass(std::make_unique<GreedyRun>(/*flip=*/true));
    f.addPass(std::make_unique<testing::AddDeadConstant>(
        /*reports_change=*/false));
    f.addPass(std::make_unique<GreedyRun>(/*flip=*/false));
    ASSERT_TRUE(succeeded(pm.run(*module)));
    std::string printed;
    llvm::raw_string_ostream os(printed);
    module->print(os);
    EXPECT_EQ(printed.find("dense<7>") == std::string::npos, flip_between)
        << printed;
  }
}

}  // namespace
}  // namespace mlir::veltran_layer
