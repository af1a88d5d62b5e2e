#ifndef KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_CODE_H_
#define KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_CODE_H_

// The code of a CONVOLUTION or DEPTHWISE_CONVOLUTION layer, in three
// phases: the plan and the arrival of the parameters in each tile's wide
// memory (streamed over the ring into every tile, or nothing when they are
// cached in place where the operations read them), the loads of the
// per-channel scales and biases into the non-linear units and one tensor
// operation per compute node, and the parameter stream that feeds the ring
// transfers with the layer's epilogue (relocation of its output, its
// second tensor graph). Per-tile sync counters order parameter arrival
// (counter 14 or 15 by parameter channel), scale/bias loads (counter 12)
// and tensor operations; the collected changes reach the context's mirror
// once, after the tensor operations.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Emits the layer's code into the current program. Failures of the steps
// it calls are returned unchanged or as INTERNAL "Compiler internal error."
// (the spline coefficients, the global sync reset and its fence, the input
// waits of a layer whose parameters are not cached, the parameter DMA and
// the relocation); forms the generator does not cover yet are refused with
// UNIMPLEMENTED before anything is emitted. Broken invariants of the
// compile state (no tensor graph or compute node, more than two graphs,
// missing loops, a padded or fragmented row layout, no parameter buffer)
// are fatal.
absl::Status GenerateConvolutionCode(ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tile_info);

// Whether GenerateConvolutionCode covers the layer, on a chip without the
// tile mesh, its output not split along z: parameters streamed, or cached
// (not in place) in a form the cached broadcast sends
// (CoversCachedParameterBroadcast), each tile's parameter buffer holding
// one sync block, or at least one in each half of a double buffer; or
// cached in place in a form its operations read where it lies
// (CoversInPlaceConvolution).
bool CoversConvolution(const ModelCodeGenerator& context, const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_CONVOLUTION_CONVOLUTION_CODE_H_
