#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_CONCATENATION_LAYERS_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_CONCATENATION_LAYERS_H_

// CONCATENATION layers copy each input, tile by tile, into the part of the
// output it occupies along the joined axis ("mode": 1 z, 2 x, 3 y, 4
// batch). A batch concatenation needs no code (its inputs are tensor
// movements); a z concatenation is planned as mesh routes; x and y
// concatenations are mesh transfers along y and x, then a copy per input.

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/subgen/tile_callbacks.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The mesh transfers of x and y concatenations, along one axis of the
// tile grid, with the input's source and destination callbacks.
using MeshTransfersAlong = std::function<absl::Status(
    ModelCodeGenerator&, const std::string& name, const LayerTileInfo&,
    const TileBufferCallback& source, const TileBufferCallback& destination)>;
struct ConcatenationTransfers {
  MeshTransfersAlong along_y;
  MeshTransfersAlong along_x;
};

// Failed routes, transfers, fences, relocation and a batch concatenation
// of other inputs than tensor movements are INTERNAL "Compiler internal
// error."; a failed copy is returned unchanged.
absl::Status GenerateConcatenationCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles,
                                       const ConcatenationTransfers& transfers);

// Input `input`'s pieces: a copy of its buffer on each tile, the whole
// input on tile (0, 0) when its distribution splits z (and the layer is no
// z concatenation of inputs one position wide and high).
TileBufferCallback ConcatenationSource(const ModelCodeGenerator& context,
                                       const Layer& layer, int32_t input);
// The output's part that input `input` fills, shifted to the input's own
// indices along the joined axis; fatal for a batch concatenation.
TileBufferCallback ConcatenationDestination(const Layer& layer, int32_t input);

// What the table registers: every mode, x and y with the mesh transfers
// between the first tile group's rows and columns.
absl::Status GenerateConcatenationLayerCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles);
// Whether those transfers and the tiles' own copies bring every piece of
// the inputs to the output: an x or y concatenation whose input piece on
// one tile of the first group is needed by a tile in another row and
// another column would lose it, so the layer stays on the CPU.
bool MeshTransfersReachEveryPiece(const ModelCodeGenerator& context,
                                  const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_CONCATENATION_LAYERS_H_
