#ifndef KORVEX_CODEGEN_LAYERS_CONVOLUTION_CACHED_PARAMETER_BROADCAST_H_
#define KORVEX_CODEGEN_LAYERS_CONVOLUTION_CACHED_PARAMETER_BROADCAST_H_

// A convolution whose parameters are cached on chip gets them from the
// tiles that hold the cached blocks: each block goes over the ring to every
// computing tile, either straight from its tile or, for layers whose z
// depth is within the chip's limit, relayed through scalar memory.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "emit/instruction_emitter.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The layer's cached blocks to the tiles of `tiles` on `channel` (0 or 1).
// INTERNAL "Compiler internal error." for a layer without a caching
// entry. A layer within the z limit takes the relay; otherwise each region
// is one ring send in its own instruction group (its rows one after the
// other for a layer whose decision loads its parameters once; for one
// loading them several times, each z-out block's prologue and parameter
// rows repeated per load), followed by the scalar core's token
// bookkeeping. Primitive failures are returned unchanged.
absl::Status EmitCachedParameterBroadcast(
    ModelCodeGenerator& context, const Layer& layer,
    const model::TensorMemoryBuffer& scale_bias,
    const model::TensorMemoryBuffer& parameters, int32_t channel,
    const emit::TileSet& tiles);

// The layer's one cached block pulled from its tile into scalar memory
// ("<layer>::param_cache", double-buffered) and sent from there over the
// ring to `tiles` on `channel`. INTERNAL "Compiler internal error." when
// the layer has no caching entry, has other than one cached block, or the
// block's rows do not match the parameters the layer needs; allocation and
// primitive failures are returned unchanged.
absl::Status RelayCachedParametersThroughScalarCore(ModelCodeGenerator& context,
                                                    const Layer& layer,
                                                    int32_t channel,
                                                    const emit::TileSet& tiles);

// Whether EmitCachedParameterBroadcast can bring the layer its cached
// parameters: the relay's one region matches what the layer needs, or,
// sent straight from the tiles in wide memory, the regions of a layer
// loaded once hold every row of its z-out blocks between them (cut
// anywhere), and every region of a layer loading its parameters several
// times holds whole z-out blocks.
bool CoversCachedParameterBroadcast(const ModelCodeGenerator& context,
                                    const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_CONVOLUTION_CACHED_PARAMETER_BROADCAST_H_
