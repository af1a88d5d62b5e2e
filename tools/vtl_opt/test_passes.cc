/*
 * Defines two function passes for the test driver and registers them by their command-line
 * arguments. One runs the translatability check and changes nothing itself; the other rewrites the
 * function with a single set of patterns. RegisterTestPasses has to run before the driver parses
 * its options, or the arguments are unknown.
 */
#include "tools/vtl_opt/test_passes.h"

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Pass/Pass.h"
#include "mlir/Pass/PassRegistry.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/utils/translatability.h"
#include "mlir/tfl/tfl_dialect.h"

namespace korvex::vtl_opt {
namespace {

class CheckTranslatableTestPass
    : public mlir::PassWrapper<CheckTranslatableTestPass,
                               mlir::OperationPass<mlir::func::FuncOp>> {
 public:
  // MLIR cannot derive a type ID from the name of a class in an anonymous namespace, so the class
  // must define one itself.
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(CheckTranslatableTestPass)

  llvm::StringRef getArgument() const final {
    return "vtl-test-check-translatable";
  }
  llvm::StringRef getDescription() const final {
    return "Reports what keeps a function from becoming a layer model";
  }
  void runOnOperation() final {
    // The check's failure becomes the pass's failure, which stops the pipeline and gives the
    // driver a failing exit status.
    if (mlir::failed(mlir::veltran_layer::CheckTranslatable(getOperation())))
      signalPassFailure();
  }
};

// vtl-legalize-tfl's hand-written patterns without the generated rules:
// what each pattern builds, before later rules rewrite it further.
class HandWrittenLegalizeTflTestPass
    : public mlir::PassWrapper<HandWrittenLegalizeTflTestPass,
                               mlir::OperationPass<mlir::func::FuncOp>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(HandWrittenLegalizeTflTestPass)

  llvm::StringRef getArgument() const final {
    return "vtl-test-legalize-tfl-hand-written";
  }
  llvm::StringRef getDescription() const final {
    return "Applies only the hand-written patterns of vtl-legalize-tfl";
  }
  // The rewriting can create operations of these dialects. MLIR must load them before the pipeline
  // starts, since a running pass may not load a dialect.
  void getDependentDialects(mlir::DialectRegistry& registry) const final {
    registry.insert<mlir::veltran_layer::VtlDialect, mlir::tfl::TflDialect>();
  }
  void runOnOperation() final {
    mlir::RewritePatternSet patterns(&getContext());
    // The set starts empty and receives only this one group, so the output shows no effect of the
    // generated rules.
    mlir::veltran_layer::PopulateHandWrittenLegalizeTflPatterns(&getContext(),
                                                                patterns);
    (void)mlir::applyPatternsAndFoldGreedily(getOperation(),
                                             std::move(patterns));
  }
};

}  // namespace

void RegisterTestPasses() {
  mlir::PassRegistration<CheckTranslatableTestPass>();
  mlir::PassRegistration<HandWrittenLegalizeTflTestPass>();
}

}  // namespace korvex::vtl_opt
