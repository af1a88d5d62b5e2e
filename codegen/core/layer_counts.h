#ifndef KORVEX_CODEGEN_CORE_LAYER_COUNTS_H_
#define KORVEX_CODEGEN_CORE_LAYER_COUNTS_H_

// How many times a layer's code runs per execution of the model: the
// iteration count model code generation recorded for the layer's loop.

#include <cstdint>

#include "codegen/core/model_code_generator.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The count recorded for the layer by name (its loop's), 1 when none.
int32_t LayerIntByNameOrGraph(const ModelCodeGenerator& context,
                              const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_LAYER_COUNTS_H_
