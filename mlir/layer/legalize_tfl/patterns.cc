/*
 * Appends the rule families to the caller's pattern set in one fixed sequence, so a pattern's
 * place in the list depends on the order of the calls.
 */
#include "mlir/layer/legalize_tfl/patterns.h"

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"

namespace mlir::veltran_layer {

void PopulateGeneratedLegalizeTflPatterns(MLIRContext* context,
                                          RewritePatternSet& patterns) {
  (void)context;
  // Swapping two calls shifts positions: exchanging the first two would put arith.constant ahead
  // of tfl.add and fail HoldsRules1To88InTableOrder.
  PopulateElementwiseRules(patterns);
  PopulateConstantsRules(patterns);
  PopulateShapeRules(patterns);
  PopulateActivationsRules(patterns);
  PopulateSpaceDepthRules(patterns);
  PopulateConvolutionRules(patterns);
  PopulateDepthwiseConvolutionRules(patterns);
  PopulateTransposedConvolutionRules(patterns);
  PopulateReductionsRules(patterns);
  PopulatePoolingRules(patterns);
  PopulatePaddingRules(patterns);
}

void PopulateLegalizeTflPatterns(MLIRContext* context,
                                 RewritePatternSet& patterns) {
  PopulateGeneratedLegalizeTflPatterns(context, patterns);
  PopulateHandWrittenLegalizeTflPatterns(context, patterns);
}

}  // namespace mlir::veltran_layer
