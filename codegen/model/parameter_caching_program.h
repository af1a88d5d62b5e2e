#ifndef KORVEX_CODEGEN_MODEL_PARAMETER_CACHING_PROGRAM_H_
#define KORVEX_CODEGEN_MODEL_PARAMETER_CACHING_PROGRAM_H_

// With parameter caching on, the parameters of the layers the caching plan
// holds statically are loaded once, by a program sequence of their own
// (the caching executable), and stay in the tiles' memory across runs of
// the main program. This is that sequence, generated before the main
// program into the context's caching instructions, and the pieces model
// code generation shares with it: the parameter DMA of a list of layers
// and the fill of one cached region.

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "executable/parameter_caching_info.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The layers whose parameters the caching program loads first, then every
// other layer, each in the compile target's order, into the context's
// cached layers.
void OrderCachedLayers(ModelCodeGenerator& context);

// The parameter rows of a layer (whole rows of the parameter memory) and
// whether its last row is partly filled.
struct CachedRows {
  int32_t rows = 0;
  bool partial = false;
};
CachedRows CachedParameterRows(const ModelCodeGenerator& context,
                               const Layer& layer);

// One DMA of the parameters of the listed layers that carry parameters,
// each rounded up to whole parameter rows, named after the first layer,
// and the scalar core's transfer of them into its parameter memory; every
// layer counted is recorded as having its DMA and its stream. Nothing when
// the total is 0. A DMA failure is INTERNAL "Compiler internal error.";
// the transfer's failure is returned unchanged.
absl::Status EmitCachedParameterDma(ModelCodeGenerator& context,
                                    const std::vector<const Layer*>& layers);

// The infeed of the layer's parameter rows from the scalar core's
// parameter memory into one cached region: to the region's tile (an
// in-place region only when it lies in the first thread's block, then to
// that tile of every thread), each step waiting for its row. The preparing
// and advancing steps' failures are INTERNAL "Compiler internal error.";
// the infeed's is returned unchanged.
absl::Status EmitCachingFill(ModelCodeGenerator& context, const Layer& layer,
                             const executable::TileCachingRegion& region);

// The caching program sequence into the context's caching instructions:
// nothing with caching off or without a statically cached layer that owns
// its parameters; otherwise the opening program with the parameter
// area's address, the parameters' DMA, per cached layer the ring transfer
// and the fill of each of its regions, and the closing program, assembled
// and flattened. The layers' region look-ups, virtual channels and the
// scalar assembler return their own status; the other steps' failures are
// INTERNAL "Compiler internal error.".
absl::Status PlanParameterCaching(ModelCodeGenerator& context);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_PARAMETER_CACHING_PROGRAM_H_
