#ifndef KORVEX_CODEGEN_CORE_TILE_QUERIES_H_
#define KORVEX_CODEGEN_CORE_TILE_QUERIES_H_

// Which tiles of one thread hold a layer's data. Every walk visits the
// tiles of the first thread, tile rows outer and tile columns inner.

#include <cstdint>

#include "emit/code_generator.h"
#include "loops/sync/parallelism.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The tile at `row`, `column` of the layer's grid; outside the grid is fatal.
const TileInfo& TileInfoAt(const LayerTileInfo& tiles, int32_t row,
                           int32_t column);

// The first tile whose output slice is non-empty in all five dimensions;
// fatal when there is none.
const TileInfo& FirstNonEmptySlice(const Parallelism& parallelism,
                                   const LayerTileInfo& tiles);
// The same search from the last row and column backwards.
const TileInfo& LastNonEmptySlice(const Parallelism& parallelism,
                                  const LayerTileInfo& tiles);
// The tiles whose first input buffer is non-empty in all five dimensions;
// a tile without input buffers is fatal.
int32_t CountNonEmptySlices(const Parallelism& parallelism,
                            const LayerTileInfo& tiles);
// The one tile whose first input buffer is non-empty, (0, 0) when none is;
// a second such tile is fatal.
emit::TileCoord FindTileRegion(const Parallelism& parallelism,
                               const LayerTileInfo& tiles, const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_TILE_QUERIES_H_
