#ifndef KORVEX_CODEGEN_CORE_LAYER_PROLOGUE_H_
#define KORVEX_CODEGEN_CORE_LAYER_PROLOGUE_H_

// What runs before a layer's own generator: a layer that reads inputs
// spread over the tiles along z gets each such input gathered onto the
// first tile of every thread over the mesh (columns into column 0, then
// rows into row 0). And the exchanges between every ordered pair of tile
// rows or columns that the slice and concatenation generators use.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/subgen/tile_callbacks.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::codegen {

// Every failure is INTERNAL "Compiler internal error.".
absl::Status PrepareLayerCode(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles);

// Whether the layer's output distribution splits `dimension` (0 z, 1 x,
// 2 y, 3 batch) over the tiles; a layer without a record is fatal.
bool LayerDistributionSplits(const tiles::ModelCompileState& compile_target,
                             const Layer& layer, int dimension);

// The (source, destination) pairs of an exchange between `count` rows (or
// columns): every index sends to each lower one, then each index from the
// last down to 1 receives from every lower one, highest first. For 3:
// (1, 0), (2, 0), (2, 1), (1, 2), (0, 2), (0, 1).
std::vector<std::pair<int32_t, int32_t>> AllPairsOrder(int32_t count);

// A mesh row transfer for every pair of AllPairsOrder over the rows of a
// thread. The first failure is returned unchanged.
absl::Status EmitAllPairsRowTransfers(ModelCodeGenerator& context,
                                      const std::string& name,
                                      const LayerTileInfo& tiles,
                                      const TileBufferCallback& source,
                                      const TileBufferCallback& destination);
// The same over the columns of a thread.
absl::Status EmitAllPairsColumnTransfers(ModelCodeGenerator& context,
                                         const std::string& name,
                                         const LayerTileInfo& tiles,
                                         const TileBufferCallback& source,
                                         const TileBufferCallback& destination);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_LAYER_PROLOGUE_H_
