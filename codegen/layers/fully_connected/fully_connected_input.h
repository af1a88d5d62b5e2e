#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_INPUT_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_INPUT_H_

// Where a fully connected layer's input comes from before its tile code
// runs: every tile computing a piece of the output needs the whole input
// vector. A layer fed by a tensor movement, and all but the first of the
// segmented layers that share one input, find it in place; otherwise a chip
// without ring channels broadcasts it from the tile that holds it, and a
// chip with them streams each tile's piece into the merged input buffer of
// its tile group.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

enum class FullyConnectedInputRoad {
  // Nothing to move.
  kInPlace,
  // BroadcastFullyConnectedInput from the source.
  kBroadcast,
  // The movement generator streams every tile's piece.
  kStream,
  // Pieces on several tiles of the first group of a chip without ring
  // channels: the movement generator gathers them through the tiles' ring
  // staging buffers (sparse layers only).
  kGather,
};

struct FullyConnectedInputPlan {
  FullyConnectedInputRoad road = FullyConnectedInputRoad::kInPlace;
  // The tile of the first tile group that holds the input (broadcast and
  // stream roads).
  emit::TileCoord source{0, 0};
};

// The position of the layer's first record in the compile target (the
// record count without one): the earlier, the cheaper.
int32_t LayerPositionInCompileTarget(const ModelCodeGenerator& context,
                                     const Layer& layer);

// The layer's input road. The source is tile (0, 0) when it keeps the
// z-concatenated input, else the one tile of the first group whose input is
// non-empty; with several such tiles there is no source (kGather on chips
// without ring channels). Fatal for a layer without exactly one input.
FullyConnectedInputPlan PlanFullyConnectedInput(
    const ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles);

// What the stream road moves on `tile`: a copy of its first input buffer
// (fatal without one).
model::MemoryBuffer FullyConnectedInputSource(const LayerTileInfo& tiles,
                                              const emit::TileCoord& tile);
// Where it lands: for a tile holding output, the merged input buffer of the
// first tile of its tile group (that tile's first input buffer without
// one), sliced to what the layer reads; for any other tile an empty buffer.
model::MemoryBuffer FullyConnectedInputDestination(
    const ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles, const emit::TileCoord& tile);

// The stream road on chips with the tile mesh: the movement generator moves
// every tile's input piece (FullyConnectedInputSource) to each tile that
// needs part of it (FullyConnectedInputDestination). Whether the pieces
// could share one wait is not asked: a fence follows the movement, and
// the tile code waits for its parameters on its own. The movement's and
// the fence's failures are returned unchanged.
absl::Status StreamFullyConnectedInput(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_INPUT_H_
