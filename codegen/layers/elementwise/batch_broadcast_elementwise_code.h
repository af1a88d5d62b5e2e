#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BATCH_BROADCAST_ELEMENTWISE_CODE_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BATCH_BROADCAST_ELEMENTWISE_CODE_H_

// The tile code of an element-wise ADD or SUBTRACT one of whose inputs is
// broadcast along the batch, in four stages, each closed by emitting its
// instruction groups: the broadcast input scaled into the partial sums of
// the "scalar_bias" buffer; the other input's scale written to every tile
// and copied into wide memory; the "scalar_bias" rows loaded into the
// non-linear unit; one tensor operation per tile (per work item holding
// data, on chips that switch per work item) adding the scaled other input
// to them.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the generator builds the layer: 8- and 16-bit integer inputs
// whose element-wise walks, per tile or per work item, carry the loop the
// loaded sums are waited for on.
bool CoversBatchBroadcastElementWise(const ModelCodeGenerator& context,
                                     const Layer& layer);

// Emits the layer's code with `broadcast` the index of the broadcast
// input. A layer of more than one output batch computed per tile, a
// failed fence and a failed scaling of the broadcast input are INTERNAL
// "Compiler internal error."; the other stages' failures come back unchanged. A
// chip the generator does not cover is refused with UNIMPLEMENTED before
// anything is emitted.
absl::Status EmitBatchBroadcastElementWiseCode(ModelCodeGenerator& context,
                                               const Layer& layer,
                                               const LayerTileInfo& tiles,
                                               int32_t broadcast);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_BATCH_BROADCAST_ELEMENTWISE_CODE_H_
