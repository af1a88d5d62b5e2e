#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_PATTERNS_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_PATTERNS_H_

// The pattern set of vtl-legalize-tfl. The order of addition decides ties:
// the greedy driver tries patterns of equal benefit in list order.

#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/PatternMatch.h"

namespace mlir::veltran_layer {

// Every rule of the pass: the generated ones, then the hand-written ones
// (hand_written_patterns.h).
void PopulateLegalizeTflPatterns(MLIRContext* context,
                                 RewritePatternSet& patterns);

// The declarative rules, family by family in table order.
void PopulateGeneratedLegalizeTflPatterns(MLIRContext* context,
                                          RewritePatternSet& patterns);

// One family each, defined in rules_<family>.cc.
void PopulateElementwiseRules(RewritePatternSet& patterns);
void PopulateConstantsRules(RewritePatternSet& patterns);
void PopulateShapeRules(RewritePatternSet& patterns);
void PopulateActivationsRules(RewritePatternSet& patterns);
void PopulateSpaceDepthRules(RewritePatternSet& patterns);
void PopulateConvolutionRules(RewritePatternSet& patterns);
void PopulateDepthwiseConvolutionRules(RewritePatternSet& patterns);
void PopulateTransposedConvolutionRules(RewritePatternSet& patterns);
void PopulateReductionsRules(RewritePatternSet& patterns);
void PopulatePoolingRules(RewritePatternSet& patterns);
void PopulatePaddingRules(RewritePatternSet& patterns);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_PATTERNS_H_
