#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_RESHAPE_LAYERS_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_RESHAPE_LAYERS_H_

// RESHAPE layers keep the elements and their order under a new shape, so
// an element usually lands on another tile. Two strategies, by option 32:
// the scheduled inter-tile movements of the reshape scheduler, or the
// linearize scheme here: every tile row gathers the whole input, in input
// order, into its "reshape_linearized" buffers; the first tile of each row
// of a group cuts the row's output out of that copy and sends it along the
// row.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The reshape scheduler's movements of a layer: with the tile columns of a
// group, the elements one movement step may hold (option 33's bytes over
// the layer's element size), and the fence it places between steps.
using ReshapeMovementScheduler = std::function<absl::Status(
    ModelCodeGenerator&, const Layer&, const LayerTileInfo&, int32_t columns,
    int32_t capacity_elements, const std::function<absl::Status()>& fence)>;

// Option 32 = 1: the scheduler's movements (its failure returned
// unchanged), then a full fence. Otherwise the linearize scheme: batch 1
// only; the gather and the fences around it, the cut-out and the closing
// fences and relocation fail as INTERNAL "Compiler internal error.", the
// cut copy's and the row sends' failures are returned unchanged.
absl::Status GenerateReshapeCode(ModelCodeGenerator& context,
                                 const Layer& layer, const LayerTileInfo& tiles,
                                 const ReshapeMovementScheduler& scheduler);

// Fills every tile's "reshape_linearized" buffer with the whole input of
// its tile row: each group's first column gathers its row's input, then
// the rows share theirs, up then down. Movement failures are returned
// unchanged; failed fences are INTERNAL "Compiler internal error.".
absl::Status LinearizeReshapeInput(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles);

// The (from, to) row pairs by which `rows` tile rows share their linear
// copies: every row down to each later row, then back up from the last.
std::vector<std::pair<int32_t, int32_t>> RowSharingOrder(int32_t rows);

// What the table registers: both strategies, the scheduled one by the
// reshape scheduler's movements.
absl::Status GenerateReshapeLayerCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tiles);
bool UsesScheduledReshape(const ModelCodeGenerator& context);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_RESHAPE_LAYERS_H_
