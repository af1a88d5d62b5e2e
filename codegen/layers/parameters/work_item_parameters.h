#ifndef KORVEX_CODEGEN_LAYERS_PARAMETERS_WORK_ITEM_PARAMETERS_H_
#define KORVEX_CODEGEN_LAYERS_PARAMETERS_WORK_ITEM_PARAMETERS_H_

// The parameters of one work item of a tile: the wide-memory buffer that
// receives them, where the parameter cache keeps them in narrow memory,
// whether a layer can wait once for all tiles' parameters, and the walk of
// a parameter load. A work item is one entry of the tile's input regions
// (its `buffer` the item's output piece, whose z interval is the item's z
// range); items keep their list position as index.

#include <cstdint>

#include "codegen/core/model_code_generator.h"
#include "loops/compute/packed_parameter_layout.h"
#include "loops/nests/loop_nest.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The first z-out block record of the layer's parameters: the first of the
// sparse layout's block lists (SFC layers), else the packed layout's.
// Fatal for a layer with neither.
const tiles::ZOutBlockLayout& FirstZOutBlockLayout(
    const ModelCodeGenerator& context, const Layer& layer);

// Whether every interval of the buffer's slice is non-empty.
bool HoldsData(const model::MemoryBuffer& buffer);
// The non-empty work items of a tile (0 without a list).
int32_t NonEmptyWorkItemCount(const TileInfo& tile);

// The wide buffer of work item `item`'s parameters: the tile's parameter
// buffer itself when exactly one item holds data, else that buffer with
// its z_out narrowed to the item's z range. Fatal for a tile without a
// work-item list or item, and for a layer kind without weights.
model::TensorMemoryBuffer WorkItemParameterBuffer(const Layer& layer,
                                                  const TileInfo& tile,
                                                  int32_t item);

// The narrow-memory rows of the parameter cache that hold work item
// `item`'s parameters: from the layer's cached rows on the tile, the
// cache's rows per z-out block for each z-out block of the layer's packed
// layout the item starts after the tile's first z, as many blocks as the
// item takes. Fatal when the plan has no rows for the layer or tile, for a
// missing item, for a layer without a packed layout, and for a parameter
// buffer with an empty interval.
model::MemoryBuffer CachedWorkItemParameterSource(
    const ModelCodeGenerator& context, const Layer& layer, const TileInfo& tile,
    int32_t item);

// Whether the layer's parameter loads can share one wait: only for a
// cached layer (`in_plan`) when merged waits are allowed, and then when
// the first tile with data loads its whole input z at once and at most
// once per work item. Fatal without a tile with data or without an input
// buffer on it.
bool UseMergedParameterWait(const ModelCodeGenerator& context,
                            const Layer& layer, const LayerTileInfo& tiles,
                            bool in_plan, bool allow_merged_wait);

// The rows of one index of the buffer's last interval: RowsPerBuffer for a
// parameter buffer, the required rows of any other.
int32_t SizePerLastIndex(const model::MemoryBufferBase& buffer);

// The z-out blocks of `block` output channels that the parameters of
// `parameters` (its shape's z-out range) come in: the blocks the senders
// send once each and the operation reads once each. 0 when the layout has
// an empty interval.
int32_t ZOutBlockCount(const model::TensorMemoryBuffer& parameters,
                       int32_t block);

// The wide side of a parameter load into `parameters`, `prologue` rows of
// scale and bias per z-out group first, the input's z `input_z` deep,
// `z_out_groups` groups one after the other.
tiles::LoopNest InitForParameterLoad(
    const model::MemoryBufferBase& prologue,
    const model::TensorMemoryBuffer& parameters, int32_t input_z,
    int32_t z_out_groups);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_PARAMETERS_WORK_ITEM_PARAMETERS_H_
