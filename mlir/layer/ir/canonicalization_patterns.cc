// The operations whose canonicalization patterns are declarative.

#include "mlir/IR/PatternMatch.h"
#include "mlir/layer/ir/vtl_ops.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/ir/canonicalization_patterns.inc"
}  // namespace

// The pattern classes come from the included file and sit in the unnamed namespace, so they can be
// used only here. This hook merely registers the pattern; the canonicalizer decides when to apply
// it.
void ConstOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                          MLIRContext* context) {
  patterns.add<ToGenericConstantPatternConst>(context);
}

void ParameterOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                              MLIRContext* context) {
  patterns.add<ToGenericConstantPatternParameter>(context);
}

void BiasParameterOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                                  MLIRContext* context) {
  patterns.add<ToGenericConstantPatternBiasParameter>(context);
}

// The canonicalizer pass gathers the hooks of all registered operations into one set, so an
// operation created by one pattern can be matched by another operation's pattern in the same run.
void ReshapeOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                            MLIRContext* context) {
  patterns.add<FoldConsecutiveReshapes>(context);
}

// A pattern takes effect in that pass only if some hook adds it, so including its class is not
// enough.
void PseudoDynamicReshapeOp::getCanonicalizationPatterns(
    RewritePatternSet& patterns, MLIRContext* context) {
  patterns.add<ConvertPseudoDynamicReshapeToReshape>(context);
}

void PseudoExpandDimsOp::getCanonicalizationPatterns(
    RewritePatternSet& patterns, MLIRContext* context) {
  patterns.add<ConvertPseudoExpandDimsToReshape>(context);
}

void PseudoSqueezeOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                                  MLIRContext* context) {
  patterns.add<ConvertPseudoSqueezeToReshape>(context);
}

}  // namespace mlir::veltran_layer
