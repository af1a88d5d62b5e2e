#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BROADCAST_MULTIPLY_CODE_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BROADCAST_MULTIPLY_CODE_H_

// The tile code of an element-wise MULTIPLY one of whose inputs is a
// BROADCAST or a duplicating tensor movement along the batch, on a chip
// without the high-bandwidth vector multiply: per tile the other input
// streamed into the halves of the wide "vector" buffer, then one tensor
// operation that reads the broadcast input as activations, repeated as
// often as the output needs, against the streamed parameters.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// Emits the layer's code with `broadcast` the index of the broadcast input.
// Emitter failures come back unchanged; the closing fences' failures are
// INTERNAL "Compiler internal error.". Leaves the sync counters as they
// were: the closing fences settle what the layer signalled.
absl::Status GenerateBroadcastMultiplyCode(ModelCodeGenerator& context,
                                           const Layer& layer,
                                           const LayerTileInfo& tiles,
                                           int32_t broadcast);

// The activation walk of the broadcast input: `lane_bytes` of it from the
// first z of its slice, repeated ceil(output volume / its x-y-batch volume
// / lane_bytes) times over its x, y and batch. A broadcast slice whose
// x-y-batch volume does not divide the output volume, or a lane width that
// is no whole number of its elements, is fatal.
tiles::LoopNest BroadcastActivationLoops(const model::MemoryBuffer& broadcast,
                                         const model::MemoryBuffer& output,
                                         int32_t lane_bytes);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BROADCAST_MULTIPLY_CODE_H_
