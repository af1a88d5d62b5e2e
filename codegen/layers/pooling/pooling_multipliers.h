#ifndef KORVEX_CODEGEN_LAYERS_POOLING_POOLING_MULTIPLIERS_H_
#define KORVEX_CODEGEN_LAYERS_POOLING_POOLING_MULTIPLIERS_H_

// The per-position multipliers of an average whose windows differ in size,
// on chips with the per-thread switch: written rectangle by rectangle into
// each tile's narrow "pooling_scratch" buffer, then copied per work item
// into the double-buffered wide "pooling_scratch" buffer the tensor
// operations read.

#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/pooling_layer.h"

namespace korvex::codegen {

// Output positions [y] x [x] sharing one multiplier.
struct MultiplierRectangle {
  model::Interval y;
  model::Interval x;
  uint32_t value = 0;

  bool operator==(const MultiplierRectangle& other) const {
    return y.first == other.y.first && y.last == other.y.last &&
           x.first == other.x.first && x.last == other.x.last &&
           value == other.value;
  }
};

// The layer's multipliers over the output box as rectangles, in order of
// creation: each row cut into runs of equal values, run w of a row
// extending the rectangle of run w of the row above when their values
// match. Rows with differing run counts, or a matching run whose x range
// differs, are fatal.
std::vector<MultiplierRectangle> MultiplierRectangles(
    const PoolingLayer& layer, const model::TensorBox& output);

// One immediate fill per rectangle of the tile's output into its narrow
// "pooling_scratch" buffer, in instruction groups 0, 1, ... for (tile, 0);
// the caller flushes them. A failed fill comes back unchanged; a tile
// without the buffer is fatal.
absl::Status FillPoolingScratchRectangles(ModelCodeGenerator& context,
                                          const PoolingLayer& layer,
                                          const TileInfo& tile);

// For every non-empty work item of every tile holding both scratch
// buffers: its positions' multipliers, repeated over each z slice, from
// the narrow into the wide "pooling_scratch" buffer, waiting for the
// previous use of the item's bank (flag 1) and counting counter 13 of
// that bank into `delta`. Work items keep their list position as bank and
// group key. A failed copy comes back unchanged.
absl::Status CopyPoolingMultipliers(ModelCodeGenerator& context,
                                    const LayerTileInfo& tiles,
                                    tiles::SyncFlagDelta& delta);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_POOLING_POOLING_MULTIPLIERS_H_
