#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_SPARSE_MULTIPLICATION_CODE_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_SPARSE_MULTIPLICATION_CODE_H_

// The tile code of a sparse fully connected (SFC) layer's product: each
// tile of the first tile group receives its packed parameters (values and
// bitmap rows of every z-out block) from the ring into wide memory (or, on
// chips with the tile mesh, copies them from its own narrow memory where
// the parameter cache keeps them in place), loads
// its scale and bias values into the non-linear unit, and runs one sparse
// tensor operation per work item holding data; the instruction groups
// repeat it in every other tile group. On chips with the tile mesh the
// movement generator receives the rows on virtual channels bound to each
// tile. The parameter stream from the host
// starts once every operation is placed, and the layer's weights are laid
// out for the parameter writers. Work items keep their list position as
// flag index and group key; empty items are skipped without renumbering.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The product's tile code. INTERNAL "PerformSparseMatrixMultiplication: not
// supported by HW" on a chip without sparse multiplication and INTERNAL
// "Not supported" for a layer the parameter-caching plan of a chip without
// the tile mesh holds, both before anything is emitted. Parameters cached
// in place are copied out of each tile's narrow memory per work item, and
// the tiles end level on those arrivals and their products; those cached
// elsewhere are received on the cache's channel. Too few virtual channels
// left for the tiles is a refusal naming the layer. Failures of the fence, the
// receives, the loads and the operations are returned unchanged.
absl::Status PerformSparseMatrixMultiplication(ModelCodeGenerator& context,
                                               const Layer& layer,
                                               const LayerTileInfo& tiles,
                                               bool in_plan,
                                               bool allow_merged_wait);

// Whether every computing tile's products walk as many z-in blocks as the
// parameter layout cuts, which its receives walk: the layout's blocks hold
// 16 cells of bytes per cell, the product's rows 16 cells per group, so on
// a chip whose two differ outside cell groups the receives wait for
// products that never come.
bool SparseProductWalksTheLayoutBlocks(const ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_SPARSE_MULTIPLICATION_CODE_H_
