#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_OPTIMIZE_PATTERNS_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_OPTIMIZE_PATTERNS_H_

// The peephole patterns of vtl-optimize. Patterns on one root kind are tried
// in the order they are added, so each function adds its patterns in the
// order the pass depends on.

#include "mlir/IR/PatternMatch.h"

namespace mlir::veltran_layer {

// Rescaling fusions: bias fusion into a following rescaling, an addition
// into a transposed convolution, rescalings around a dynamic slice,
// rescalings above data movement and into their producer.
void AddRescalingFusionPatterns(RewritePatternSet& patterns);

// Scalar immediates, zero concatenation as padding, transposes into matrix
// multiplication, zero fully-connected biases, f32 multinomial operands and
// integer comparisons in float.
void AddOperationRewritePatterns(RewritePatternSet& patterns);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_OPTIMIZE_PATTERNS_H_
