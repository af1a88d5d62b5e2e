/*
 * Appends the hand-written patterns to the caller's set, one call each. The calls follow table
 * order rather than family, which is why the two LSTM patterns are not adjacent; the context goes
 * unused, as the set carries its own.
 */
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"

namespace mlir::veltran_layer {

void PopulateHandWrittenLegalizeTflPatterns(MLIRContext* context,
                                            RewritePatternSet& patterns) {
  (void)context;
  AddFullyConnectedPattern(patterns);
  AddBasicLstmPattern(patterns);
  AddEluPattern(patterns);
  AddFloorPattern(patterns);
  AddLstmPattern(patterns);
  AddDynamicSlicePattern(patterns);
  AddSplitVPattern(patterns);
  AddPReluPattern(patterns);
  AddUnpackPattern(patterns);
  AddWhilePattern(patterns);
  AddLogPattern(patterns);
  AddCustomOpPattern(patterns);
  AddCwisePowPattern(patterns);
  AddAddNPattern(patterns);
  AddLeakyReluPattern(patterns);
  AddQuantizedLogSoftmaxPattern(patterns);
}

}  // namespace mlir::veltran_layer
