#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_IN_PLACE_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_IN_PLACE_H_

// The tile code of a fully connected layer whose parameters the
// parameter-caching executable left in place on every tile that computes
// it: nothing moves into wide memory; each tile reads its parameter-operand
// rows and its parameter matrix where they were cached, loads the scale
// and bias values from the operand rows into the non-linear unit, and runs
// one tensor operation.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the layer's parameters are cached in place for this code: a
// chip without ring channels, one input, a parameter layout, and every
// tile holding output has an in-place cached region.
bool CoversInPlaceFullyConnected(const ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tiles);

// Every tile of the array holding output, rows outer: INTERNAL "Memory
// region must be in-place-use." for the first tile whose cached region is
// not in place; the emitter's failures are returned unchanged. With
// `allow_merged_wait` each operation also waits, before its first pass, on
// the tile's streamed and delivered counters at their current values.
// Cached regions whose rows do not split into the layer's blocks are fatal.
absl::Status GenerateInPlaceFullyConnectedCode(ModelCodeGenerator& context,
                                               const Layer& layer,
                                               const LayerTileInfo& tiles,
                                               bool allow_merged_wait);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_IN_PLACE_H_
