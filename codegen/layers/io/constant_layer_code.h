#ifndef KORVEX_CODEGEN_LAYERS_IO_CONSTANT_LAYER_CODE_H_
#define KORVEX_CODEGEN_LAYERS_IO_CONSTANT_LAYER_CODE_H_

// CONSTANT layers: the values travel with the model's parameters. On ring
// chips a constant takes the input road (parameter DMA into the scalar
// core's parameter memory, then the ring infeed and the window slicing).
// Mesh chips reserve the constant's block in the parameter stream and let
// their movement generator spread it over the tiles that hold the layer's
// output, padding filled with what the consumers read.

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "emit/tensor_movement_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The constant as a tensor of the parameter stream: its own shape (z, x, y
// and batch from [0]) at no base offset, in elements of its data type, and
// named after the layer, the name the cached-parameter road records.
emit::HostTensorRecord ConstantParameterTensor(const Layer& layer);

// Its block in the parameter stream: the tensor's bytes rounded up to
// whole parameter rows.
int32_t ConstantBlockBytes(const ModelCodeGenerator& context,
                           const Layer& layer);

// What the tiles' padding is filled with: the consumers' pad value as one
// element of 8 or 16 bits, low byte first; nothing for 32-bit constants.
std::vector<uint8_t> ConstantFillValue(const Layer& layer);

// The constants the compile hands to this generator: on mesh chips those
// the movement generator's replicated parameter road takes (every tile with
// a piece has an aligned host-input buffer); elsewhere those of the input
// road (InputCodeCovers).
bool ConstantCodeCovers(const ModelCodeGenerator& context, const Layer& layer);

// Off mesh chips GenerateInputCode's status. On mesh chips: a clearing
// fence, the block's address (the parameter area's base plus its offset,
// named "<layer>::parameter::dma") and the movement generator's replicated
// parameter road into the tiles' output buffers. Failures of the fence,
// the address and the movement are returned unchanged.
absl::Status GenerateConstantCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_CONSTANT_LAYER_CODE_H_
