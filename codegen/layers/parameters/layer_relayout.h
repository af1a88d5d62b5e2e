#ifndef KORVEX_CODEGEN_LAYERS_PARAMETERS_LAYER_RELAYOUT_H_
#define KORVEX_CODEGEN_LAYERS_PARAMETERS_LAYER_RELAYOUT_H_

// The last step of a generator whose tiles read packed weights: the
// layer's weights laid out in the order its compute loops read them,
// recorded in the context's relayout table for the parameter writers.

#include "codegen/core/model_code_generator.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Relays the layer's weights out over `compute_loops` and its packed
// parameter layout, and makes the images the layer's one entry of the
// relayout table (an earlier entry is replaced). `diagonal_expansion`
// packs per-channel weights as a dense block-diagonal matrix. A layer
// without a packed parameter layout is fatal.
void RecordLayerRelayout(ModelCodeGenerator& context, const Layer& layer,
                         const tiles::TensorTraversalLoops& compute_loops,
                         bool diagonal_expansion);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_PARAMETERS_LAYER_RELAYOUT_H_
