#ifndef KORVEX_CODEGEN_LAYERS_IO_CONSTANT_LAYER_CODE_H_
#define KORVEX_CODEGEN_LAYERS_IO_CONSTANT_LAYER_CODE_H_

// CONSTANT layers: the values travel with the model's parameters. On ring
// chips a constant takes the input road (parameter DMA into the scalar
// core's parameter memory, then the ring infeed and the window slicing);
// mesh chips spread the block with their movement generator, which has no
// parameter-to-tiles road yet.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The constants the compile hands to this generator: those of the input
// road (InputCodeCovers).
bool ConstantCodeCovers(const ModelCodeGenerator& context, const Layer& layer);

// UNIMPLEMENTED on mesh chips; otherwise GenerateInputCode's status.
absl::Status GenerateConstantCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_CONSTANT_LAYER_CODE_H_
