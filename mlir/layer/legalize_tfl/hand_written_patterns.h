#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_HAND_WRITTEN_PATTERNS_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_HAND_WRITTEN_PATTERNS_H_

// The patterns of vtl-legalize-tfl that TableGen cannot express. Each file
// holds one family; each Add function appends one pattern of benefit 1, so
// that the population keeps the table order across families.

#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/PatternMatch.h"

namespace mlir::veltran_layer {

// All hand-written patterns, after the generated ones, in table order.
void PopulateHandWrittenLegalizeTflPatterns(MLIRContext* context,
                                            RewritePatternSet& patterns);

// fully_connected_patterns.cc
void AddFullyConnectedPattern(RewritePatternSet& patterns);
// lstm_patterns.cc
void AddBasicLstmPattern(RewritePatternSet& patterns);
void AddLstmPattern(RewritePatternSet& patterns);
// elu_floor_patterns.cc
void AddEluPattern(RewritePatternSet& patterns);
void AddFloorPattern(RewritePatternSet& patterns);
// slice_split_unpack_patterns.cc
void AddDynamicSlicePattern(RewritePatternSet& patterns);
void AddSplitVPattern(RewritePatternSet& patterns);
void AddUnpackPattern(RewritePatternSet& patterns);
// control_and_activation_patterns.cc
void AddPReluPattern(RewritePatternSet& patterns);
void AddWhilePattern(RewritePatternSet& patterns);
void AddAddNPattern(RewritePatternSet& patterns);
void AddLeakyReluPattern(RewritePatternSet& patterns);
// log_pow_patterns.cc
void AddLogPattern(RewritePatternSet& patterns);
void AddCwisePowPattern(RewritePatternSet& patterns);
void AddQuantizedLogSoftmaxPattern(RewritePatternSet& patterns);
// custom_patterns.cc
void AddCustomOpPattern(RewritePatternSet& patterns);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_HAND_WRITTEN_PATTERNS_H_
