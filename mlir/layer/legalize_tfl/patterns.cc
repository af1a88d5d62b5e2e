#include "mlir/layer/legalize_tfl/patterns.h"

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"

namespace mlir::veltran_layer {

void PopulateGeneratedLegalizeTflPatterns(MLIRContext* context,
                                          RewritePatternSet& patterns) {
  (void)context;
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
  PopulateSlicingRules(patterns);
  PopulateSplitsRules(patterns);
  PopulateResizesRules(patterns);
  PopulatePackTileFillRules(patterns);
  PopulateConcatenationTransposeRules(patterns);
  PopulateQuantizationRules(patterns);
  PopulateCastsRules(patterns);
  PopulateAbsNegRules(patterns);
  PopulateOneHotGatherRules(patterns);
  PopulateLogPowRules(patterns);
  PopulateElementwiseFunctionsRules(patterns);
  PopulateReverseMatmulRules(patterns);
  PopulateLogSoftmaxRules(patterns);
  PopulateReshapeRules(patterns);
}

void PopulateLegalizeTflPatterns(MLIRContext* context,
                                 RewritePatternSet& patterns) {
  PopulateGeneratedLegalizeTflPatterns(context, patterns);
  PopulateHandWrittenLegalizeTflPatterns(context, patterns);
}

}  // namespace mlir::veltran_layer
