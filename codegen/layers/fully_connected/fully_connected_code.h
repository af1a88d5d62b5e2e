#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_CODE_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_CODE_H_

// The code of a FULLY_CONNECTED layer: fenced off from what ran before, its
// activation's spline coefficients loaded, its input brought to every tile
// that computes a piece of the output, the tile code, and the relocation
// of a concatenated input between fences, closed by a global sync token
// over all tiles.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the generator covers the layer: its input broadcast, in place or
// (on mesh chips) streamed by the movement generator,
// and its parameters read in place (CoversInPlaceFullyConnected) or
// brought into wide memory by the tile code (CoversFullyConnectedTileCode).
bool CoversFullyConnected(const ModelCodeGenerator& context,
                          const Layer& layer);

// Failures before and inside the tile code are INTERNAL "Compiler internal
// error.", but a layer the tile code refuses (AsLayerRefusal) is handed
// back as refused; those of the closing fences and token are returned
// unchanged.
absl::Status GenerateFullyConnectedCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_CODE_H_
