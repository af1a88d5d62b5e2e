#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_TILE_CODE_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_TILE_CODE_H_

// The tile code of a fully connected layer whose parameters are not read
// in place: each tile of the first tile group receives its parameters from
// the ring into wide memory, loads its scale and bias values into the
// non-linear unit, and runs one tensor operation per work item holding
// data; the instruction groups repeat it in every other tile group. Once
// every operation is placed the parameters go out: streamed from the host,
// or, for a layer the caching plan keeps on other tiles, sent from those
// tiles' memory (narrow memory on chips with the tile mesh) on the second
// ring channel. On chips with the tile mesh the movement generator
// receives the rows on virtual channels bound to each tile holding output;
// rows the plan caches in place in a computing tile's narrow memory are
// copied from there into its wide memory, work item by work item.

#include <cstdint>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether every tile holding output of the fully connected or sparse fully
// connected layer finds the rows of each of its work items in a piece of
// its own narrow memory laid out for it (the plan's in-place pieces, the
// layer not replicated), which the copies into wide memory read.
bool EachTileHoldsItsCachedRows(const ModelCodeGenerator& context,
                                const Layer& layer, const LayerTileInfo& tiles);

// Whether the tile code covers the layer: one input, and its parameters
// streamed (no caching entry), or cached in pieces that hold exactly the
// rows its tiles (and, with several work items a tile, their items) take
// (CachedPiecesFitTheRing), in wide memory or, on mesh chips, in narrow
// memory; or, on mesh chips with one work item a tile, cached in place
// with each computing tile's piece holding its rows. Several work items a
// tile need the movement generator and a thread for each item.
bool CoversFullyConnectedTileCode(const ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tiles);

// With several work items a tile, each item receives its parameters just
// before its operation, once the tile's previous item has read the shared
// buffer, and the rows go out item by item: the tile's streamed rows after
// its first item, or each item's share of the cached pieces.
// UNIMPLEMENTED for a layer the tile code does not cover yet, before
// anything is emitted; on mesh chips, a refusal naming the layer when too
// few virtual channels are left for its tiles; the emitter's and the
// stream's failures are returned unchanged.
absl::Status GenerateFullyConnectedTileCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles,
                                            bool allow_merged_wait);

// The layer's weights in the order the compute loops over the whole layer
// read them (z-out blocks of `block` channels), for the parameter writers:
// the layer's one entry of the relayout table.
void RecordFullyConnectedRelayout(ModelCodeGenerator& context,
                                  const Layer& layer, int32_t block);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_TILE_CODE_H_
