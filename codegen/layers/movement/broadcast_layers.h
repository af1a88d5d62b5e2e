#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_BROADCAST_LAYERS_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_BROADCAST_LAYERS_H_

// BROADCAST layers: the input repeated along the broadcast dimensions for
// the element-wise VECTOR layers that consume it. A one-position input is
// first relayed from tile to tile; then every tile copies its piece into
// its output, plainly for a z broadcast, else by the compute-based
// broadcast copy (and, for an addition or subtraction, the output's pair of
// x positions again).

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Refusals, before any movement (a fence for a CONSTANT input may already
// be emitted): UNIMPLEMENTED "Batch broadcast is not supported yet." when
// the input has fewer batches than the output; FAILED_PRECONDITION
// "Broadcast layer can only have vector layer as consuming layers."; and
// UNIMPLEMENTED "Z-broadcast of 3D tensors is supported only when the
// consuming layer is vector add, subtract, or multiply". Failed fences and
// relays are INTERNAL "Compiler internal error."; the copies' failures are
// returned unchanged.
absl::Status GenerateBroadcastCode(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_BROADCAST_LAYERS_H_
