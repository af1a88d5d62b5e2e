#include "mlir/driver/change_reporting_passes.h"

#include <cstddef>
#include <memory>
#include <utility>

#include "mlir/IR/Dialect.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/Interfaces/LoopLikeInterface.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Rewrite/FrozenRewritePatternSet.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/Transforms/LoopInvariantCodeMotionUtils.h"
#include "mlir/Transforms/Passes.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

// The pattern set the canonicalize passes of one pass manager gather once,
// with the context and key it was gathered for.
struct CanonicalizePatterns {
  MLIRContext* context = nullptr;
  CanonicalPatternsKey key;
  std::shared_ptr<const FrozenRewritePatternSet> patterns;
};

namespace {

class Canonicalize : public PassWrapper<Canonicalize, OperationPass<>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(Canonicalize)

  explicit Canonicalize(std::shared_ptr<CanonicalizePatterns> shared)
      : shared_(std::move(shared)) {}

  llvm::StringRef getArgument() const final { return "canonicalize"; }
  llvm::StringRef getDescription() const final {
    return "Canonicalize operations";
  }

  // The patterns are gathered once, when the pipeline is first run, from
  // the dialects the context has loaded by then.
  // Passes sharing `shared_` take the set the first of them gathered for
  // the same context and key: the same patterns.
  LogicalResult initialize(MLIRContext* context) final {
    key_ = {context->getLoadedDialects().size(),
            context->getRegisteredOperations().size()};
    if (shared_ != nullptr && shared_->context == context &&
        shared_->key == key_ && shared_->patterns != nullptr) {
      patterns_ = shared_->patterns;
      return success();
    }
    RewritePatternSet owning(context);
    for (Dialect* dialect : context->getLoadedDialects())
      dialect->getCanonicalizationPatterns(owning);
    for (RegisteredOperationName op : context->getRegisteredOperations())
      op.getCanonicalizationPatterns(owning, context);
    patterns_ = std::make_shared<FrozenRewritePatternSet>(std::move(owning));
    if (shared_ != nullptr) *shared_ = {context, key_, patterns_};
    return success();
  }

  void runOnOperation() final {
    auto converged = getCachedAnalysis<ConvergedCanonicalization>();
    if (converged && converged->get().key == key_) {
      markAllAnalysesPreserved();
      return;
    }
    GreedyRewriteConfig config;
    config.useTopDownTraversal = true;
    config.enableRegionSimplification = GreedySimplifyRegionLevel::Normal;
    config.maxIterations = 10;
    bool changed = false;
    // Canonicalizing is best effort: not converging is no failure.
    const bool fixpoint = succeeded(applyPatternsAndFoldGreedily(
        getOperation(), *patterns_, config, &changed));
    if (fixpoint) {
      getAnalysis<ConvergedCanonicalization>().key = key_;
      markAnalysesPreserved<ConvergedCanonicalization>();
    }
    if (!changed) markAllAnalysesPreserved();
  }

 private:
  // Shared by the copies the pass manager makes of the pass.
  std::shared_ptr<const FrozenRewritePatternSet> patterns_;
  CanonicalPatternsKey key_;
  std::shared_ptr<CanonicalizePatterns> shared_;
};

class LoopInvariantCodeMotion
    : public PassWrapper<LoopInvariantCodeMotion, OperationPass<>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(LoopInvariantCodeMotion)

  llvm::StringRef getArgument() const final {
    return "loop-invariant-code-motion";
  }
  llvm::StringRef getDescription() const final {
    return "Hoist loop invariant instructions outside of the loop";
  }

  void runOnOperation() final {
    size_t moved = 0;
    // Inner loops first, so that what leaves them can leave the outer loop.
    getOperation()->walk([&](LoopLikeOpInterface loop) {
      moved += moveLoopInvariantCode(loop);
    });
    if (moved == 0) markAllAnalysesPreserved();
  }
};

// Whether symbol DCE keeps every symbol of `table`: each one is kept
// whatever its uses (not discardable when unused), and no symbol table
// lies inside, nor an unregistered operation that might be one. Symbol DCE
// erases only discardable symbols of symbol tables, so it would leave the
// IR as it is.
bool KeepsEverySymbol(Operation* table) {
  if (!table->hasTrait<OpTrait::SymbolTable>()) return false;
  for (Block& block : table->getRegion(0)) {
    for (Operation& op : block) {
      auto symbol = llvm::dyn_cast<SymbolOpInterface>(op);
      if (symbol && symbol.canDiscardOnUseEmpty()) return false;
    }
  }
  return !table
              ->walk([&](Operation* op) {
                if (op != table && (!op->isRegistered() ||
                                    op->hasTrait<OpTrait::SymbolTable>()))
                  return WalkResult::interrupt();
                return WalkResult::advance();
              })
              .wasInterrupted();
}

class SymbolDce : public PassWrapper<SymbolDce, OperationPass<>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(SymbolDce)

  SymbolDce() { dce_.addPass(createSymbolDCEPass()); }
  SymbolDce(const SymbolDce& other) : PassWrapper(other), dce_(other.dce_) {}

  llvm::StringRef getArgument() const final { return "symbol-dce"; }
  llvm::StringRef getDescription() const final {
    return "Eliminate dead symbols";
  }

  void runOnOperation() final {
    if (KeepsEverySymbol(getOperation())) {
      markAllAnalysesPreserved();
      return;
    }
    if (failed(runPipeline(dce_, getOperation()))) signalPassFailure();
  }

 private:
  // MLIR's own pass, for a table with a symbol it may erase.
  OpPassManager dce_;
};

}  // namespace

std::unique_ptr<Pass> CreateCanonicalizePassSharing(
    std::shared_ptr<CanonicalizePatterns> shared) {
  return std::make_unique<Canonicalize>(std::move(shared));
}

std::unique_ptr<Pass> CreateCanonicalizePass() {
  return CreateCanonicalizePassSharing(nullptr);
}

std::shared_ptr<CanonicalizePatterns> MakeCanonicalizePatterns() {
  return std::make_shared<CanonicalizePatterns>();
}

std::unique_ptr<Pass> CreateLoopInvariantCodeMotionPass() {
  return std::make_unique<LoopInvariantCodeMotion>();
}

std::unique_ptr<Pass> CreateSymbolDcePass() {
  return std::make_unique<SymbolDce>();
}

}  // namespace mlir::veltran_layer
