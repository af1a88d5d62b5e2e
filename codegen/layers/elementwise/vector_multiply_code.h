#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_VECTOR_MULTIPLY_CODE_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_VECTOR_MULTIPLY_CODE_H_

// The tile code of an element-wise MULTIPLY. On a chip with the
// high-bandwidth vector multiply, one operation per work item (see
// high_bandwidth_multiply_code.h); otherwise per tile the products into the
// narrow "vector_multiply_unpacked" buffer, the second operand streamed into
// the wide "vector" buffer, and the products packed into the output; or, with
// an operand broadcast along the batch, the broadcast multiply.

#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "loops/nests/loop_nest.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// Whether GenerateVectorMultiplyCode builds the layer: on a chip with the
// high-bandwidth multiply what HighBandwidthMultiplyCovers admits, else 8-
// or 16-bit integer inputs.
bool VectorMultiplyCovers(const ModelCodeGenerator& context,
                          const Layer& layer);

// On a chip with the high-bandwidth multiply, that road; otherwise a layer
// with an operand broadcast or moved along the batch goes to the broadcast
// multiply. Emitter failures come back unchanged; a layer
// VectorMultiplyCovers does not hold for is refused with UNIMPLEMENTED
// before anything is emitted.
absl::Status GenerateVectorMultiplyCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles);

// The tiles whose output slice holds data, rows outer, columns inner.
std::vector<const TileInfo*> ActiveTiles(const LayerTileInfo& tiles);

// The tile's copy of an operand (`source`, walked as `view` lays it out)
// into the two halves of its wide "vector" buffer, each half signalled;
// a half waits until its reader has left it (`reader_counter`: the
// operations' counter 1 by default). Added to
// instruction group 0 with id 1 for the caller to flush; an emitter
// failure comes back unchanged.
absl::Status EmitStreamIntoVectorHalves(ModelCodeGenerator& context,
                                        const TileInfo& tile,
                                        const tiles::LoopNest& source,
                                        const model::MemoryBuffer& view,
                                        int32_t reader_counter = 1);

// The view through which the second operand `second` of the multiply is
// read beside its first operand `first`: a BROADCAST second input keeps
// the first operand's y rows or x width where its own input has one.
model::MemoryBuffer MakeMultiplyOperandBuffer(
    const Layer& layer, const model::MemoryBuffer& first,
    const model::MemoryBuffer& second);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_VECTOR_MULTIPLY_CODE_H_
