#ifndef KORVEX_CODEGEN_MODEL_MODEL_CODE_GENERATION_H_
#define KORVEX_CODEGEN_MODEL_MODEL_CODE_GENERATION_H_

// A model's code: parameter streaming and caching are prepared, the first
// program opened with the address registers of the model's inputs,
// outputs and memory regions, the parameters preloaded, every layer of
// the compile target generated in its order (with full fences between
// layers of different extent and the requested preemption points), and
// the programs finished: interrupt, Execute, scalar set-up, scalar
// assembly, jumps resolved, the programs a loop spans merged, optimised,
// spaced with NOPs and dummy fences, numbered, registers assigned and the
// output records collected.

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "executable/parameter_caching_info.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The first layer of the compile target that `table` cannot generate, or
// null.
const Layer* FirstUnsupportedLayer(const LayerGeneratorTable& table,
                                   const ModelCodeGenerator& context);

// Generates the model's programs into `context`. `preemption_count` is the
// number of preemption points emitted so far by the compile (it grows by
// the points this model gets). A model with a layer the table cannot
// generate is refused before anything is emitted (UnsupportedLayerRefusal),
// except when that layer's relocation would write padding outside a
// tile's buffer: that layer alone is refused (CheckRelocationPadding).
// A layer its generator refuses (AsLayerRefusal) returns that refusal
// unchanged; any other failure inside a layer's generation is INTERNAL
// "Compiler internal error."; the parameter-stream set-up, the preemption
// points and the scalar assembly return their own status.
absl::Status GenerateModelCode(ModelCodeGenerator& context,
                               const LayerGraph& model,
                               const executable::ParameterCachingInfo* caching,
                               int32_t& preemption_count,
                               const LayerGeneratorTable& table);

// The spacing of preemption points over `layer_count` layers when
// `requested` are asked for: every max(1, L / (N + 1)) layers; 0 when none
// are requested.
int32_t PreemptionSpacing(int32_t layer_count, int32_t requested);

// Whether the parameters of the layers without a caching entry fit the
// scalar core's parameter memory when caching is on.
bool ParametersFitForPreload(const ModelCodeGenerator& context,
                             const std::vector<const Layer*>& layers);

// How parameters outside the caching plan reach the chip before the
// layers run: with loops and room for all, one DMA of the cached
// parameters; without loops and with option 28.3, one streamed DMA named
// "model" of all their rows; else nothing here.
absl::Status PreloadModelParameters(ModelCodeGenerator& context,
                                    const LayerGraph& model,
                                    const ModelCodeOperations& operations);

// The parameter bytes of a layer: its packed layout's size, or for a
// layer with one layout per thread their sum; 0 without a layout.
int64_t LayerParameterBytes(const ModelCodeGenerator& context,
                            const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_MODEL_CODE_GENERATION_H_
