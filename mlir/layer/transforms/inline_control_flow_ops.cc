// Functional control flow, which names other functions of the module,
// becomes region control flow holding copies of their bodies.

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/IRMapping.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_INLINECONTROLFLOWOPSPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// The function `symbol` names in the module around `op`, with as many
// arguments as `inputs`; null otherwise, after an error on `op` when
// `report`. The verifiers check symbols only for verified modules.
func::FuncOp BranchFunction(Operation* op, llvm::StringRef role,
                            FlatSymbolRefAttr symbol, size_t inputs,
                            bool report) {
  auto module = op->getParentOfType<ModuleOp>();
  if (!module) {
    if (report) op->emitOpError("is not inside a module");
    return {};
  }
  auto function = llvm::dyn_cast_or_null<func::FuncOp>(
      SymbolTable::lookupSymbolIn(module, symbol.getAttr()));
  if (!function || function.isDeclaration()) {
    if (report)
      op->emitOpError() << role << " " << symbol
                        << " names no function with a body in the module";
    return {};
  }
  if (function.getNumArguments() != inputs) {
    if (report)
      op->emitOpError() << role << " " << symbol << " takes "
                        << function.getNumArguments() << " arguments for "
                        << inputs << " inputs";
    return {};
  }
  return function;
}

// Whether both branch functions of `op` resolve.
bool ResolvesBranches(FunctionalIfOp op, bool report) {
  size_t inputs = op.getInputs().size();
  bool then_ok = static_cast<bool>(BranchFunction(
      op, "then_branch", op.getThenBranchAttr(), inputs, report));
  bool else_ok = static_cast<bool>(BranchFunction(
      op, "else_branch", op.getElseBranchAttr(), inputs, report));
  return then_ok && else_ok;
}

bool ResolvesBranches(FunctionalWhileOp op, bool report) {
  size_t inputs = op.getInputs().size();
  bool cond_ok = static_cast<bool>(
      BranchFunction(op, "cond", op.getCondAttr(), inputs, report));
  bool body_ok = static_cast<bool>(
      BranchFunction(op, "body", op.getBodyAttr(), inputs, report));
  return cond_ok && body_ok;
}

// The copied return of `region`'s first block becomes its yield.
void ReplaceReturnByYield(Region& region, PatternRewriter& rewriter) {
  OpBuilder::InsertionGuard guard(rewriter);
  Block& block = region.front();
  Operation* ret = block.getTerminator();
  rewriter.setInsertionPointToEnd(&block);
  rewriter.create<YieldOp>(ret->getLoc(), ret->getOperands());
  rewriter.eraseOp(ret);
}

void CloneBody(func::FuncOp function, Region& into, IRMapping& mapping,
               PatternRewriter& rewriter) {
  rewriter.cloneRegionBefore(function.getBody(), into, into.end(), mapping);
}

class InlineFunctionalIf : public OpRewritePattern<FunctionalIfOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(FunctionalIfOp op,
                                PatternRewriter& rewriter) const override {
    if (!ResolvesBranches(op, /*report=*/false)) return failure();
    size_t inputs = op.getInputs().size();
    auto if_op = rewriter.create<IfOp>(op.getLoc(), op.getResultTypes(),
                                       op.getCondition());
    for (auto [symbol, region] :
         {std::pair{op.getThenBranchAttr(), &if_op.getThenBranch()},
          std::pair{op.getElseBranchAttr(), &if_op.getElseBranch()}}) {
      func::FuncOp function = BranchFunction(op, "", symbol, inputs, false);
      // Mapped arguments are not copied: the branch blocks take none and
      // read the if's inputs.
      IRMapping mapping;
      mapping.map(function.getArguments(), op.getInputs());
      CloneBody(function, *region, mapping, rewriter);
      ReplaceReturnByYield(*region, rewriter);
    }
    rewriter.replaceOp(op, if_op.getResults());
    return success();
  }
};

class InlineFunctionalWhile : public OpRewritePattern<FunctionalWhileOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(FunctionalWhileOp op,
                                PatternRewriter& rewriter) const override {
    if (!ResolvesBranches(op, /*report=*/false)) return failure();
    size_t inputs = op.getInputs().size();
    auto while_op = rewriter.create<WhileOp>(op.getLoc(), op.getResultTypes(),
                                             op->getOperands());
    for (auto [symbol, region] :
         {std::pair{op.getCondAttr(), &while_op.getCond()},
          std::pair{op.getBodyAttr(), &while_op.getBody()}}) {
      func::FuncOp function = BranchFunction(op, "", symbol, inputs, false);
      // The arguments stay: they are the loop-carried values.
      IRMapping mapping;
      CloneBody(function, *region, mapping, rewriter);
      ReplaceReturnByYield(*region, rewriter);
    }
    rewriter.replaceOp(op, while_op.getResults());
    return success();
  }
};

class InlineControlFlowOpsPass
    : public impl::InlineControlFlowOpsPassBase<InlineControlFlowOpsPass> {
 public:
  void runOnOperation() override {
    // Unresolved branches are reported once here; the patterns then pass
    // those operations by silently, and so their copies.
    bool resolved = true;
    getOperation().walk([&](Operation* op) {
      if (auto if_op = llvm::dyn_cast<FunctionalIfOp>(op))
        resolved &= ResolvesBranches(if_op, /*report=*/true);
      else if (auto while_op = llvm::dyn_cast<FunctionalWhileOp>(op))
        resolved &= ResolvesBranches(while_op, /*report=*/true);
    });

    RewritePatternSet patterns(&getContext());
    patterns.add<InlineFunctionalIf, InlineFunctionalWhile>(&getContext());
    const bool changed = ApplyLayerPatterns(getOperation(), std::move(patterns),
                                            getAnalysisManager());
    if (!resolved) signalPassFailure();
    // Unchanged, the module needs no verifying again.
    if (!changed) markAllAnalysesPreserved();
  }
};

}  // namespace

std::unique_ptr<Pass> CreateInlineControlFlowOpsPass() {
  return std::make_unique<InlineControlFlowOpsPass>();
}

}  // namespace mlir::veltran_layer
