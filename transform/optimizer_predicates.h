#ifndef KORVEX_TRANSFORM_OPTIMIZER_PREDICATES_H_
#define KORVEX_TRANSFORM_OPTIMIZER_PREDICATES_H_

// The tests with which the model optimizer picks its simple rules.

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/layers/layer.h"

namespace korvex {

// Input 0 and the output agree in z, y and x (batch is not compared).
bool KeepsInputShape(const Layer& layer);

// Every consumer is a RESHAPE that changes its input's shape (true for a
// layer without consumers).
bool FeedsOnlyShapeChangingReshapes(const Layer& layer);

// Whether the layer passes its input through unchanged and can be bypassed:
// one-input concatenations and interleaves, shape-keeping slices, paddings,
// interpolations and reshapes (or reshapes that only feed reshapes changing
// shape), 1 x 1 poolings that change neither element size nor
// quantization, and identities the rules allow. A layer without consumers
// never is.
bool IsPassThrough(const Layer& layer, const CompilerOptions& options);

// Whether a CONVOLUTION or FULLY_CONNECTED layer is to stay (or become) a
// convolution.
bool KeepAsConvolution(const Layer& layer, const CompilerOptions& options,
                       const ChipConfig& config);

// Whether a CONVOLUTION can become a FULLY_CONNECTED layer: one inside a
// loop of `loops` (null when the graph has none) always can; otherwise a
// single-pixel 1 x 1 convolution with a recognised activation whose
// consumers take a vector. Every layer must be known to `loops`.
bool CanBecomeFullyConnected(const Layer& layer, const GraphLoopAnalysis* loops,
                             const CompilerOptions& options,
                             const ChipConfig& config);

// A SPACE_TO_BATCH feeding only a stride-1 CONVOLUTION feeding only a
// BATCH_TO_SPACE of the same block shape.
bool IsSpaceToBatchConvolution(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_OPTIMIZER_PREDICATES_H_
